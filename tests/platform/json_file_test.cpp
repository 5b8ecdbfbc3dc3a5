/*
 * Checks how JSON is laid out, parsed, written to disk and put aside when it cannot be loaded.
 * Values go through the pretty printer or the single-line log writer, and texts go through the
 * parser, which must refuse broken or too deeply nested input with an error. The file tests then
 * work on real files in a sandbox, where a refused write or a failed move must leave the existing
 * content as it was. A fixed clock makes the time stamps in backup names collide on purpose.
 */
#include "platform/json_file.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/fs_ops.h"
#include "platform/json_lines.h"
#include "platform/line_end.h"
#include "platform/text_case.h"
#include "support/sandbox.h"

namespace quillo {
namespace {

using testing::read_text;
using testing::Sandbox;

// Members keep the order in which they were added, so "z" stays before "a". Empty containers take
// one line, text outside ASCII is not escaped, and no line break follows the last brace.
TEST(JsonFormat, IsTheDataFilesPrettyPrint) {
  Json value = Json::object();
  value["md5"] = Json::array();
  value["nested"] = Json::object();
  value["list"] = Json::array({"a", 2, true});
  value["名称"] = "中文 ✅";
  value["object"] = {{"z", 1}, {"a", nullptr}};
  EXPECT_EQ(dump_json(value),
            "{\n"
            "  \"md5\": [],\n"
            "  \"nested\": {},\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    2,\n"
            "    true\n"
            "  ],\n"
            "  \"名称\": \"中文 ✅\",\n"
            "  \"object\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": null\n"
            "  }\n"
            "}");
}

// The log lines escape their texts themselves, for speed: exactly as the JSON library dumps
// them, each byte alone and in the sequences that are not UTF-8.
TEST(JsonLine, TextsAreEscapedAsTheJsonLibraryDumpsThem) {
  // The broken samples include bytes UTF-8 never uses, sequences cut short, an encoded surrogate
  // and a value past the last code point. One literal is split after \xfe because the following
  // "a" would otherwise be read as another hex digit.
  std::vector<std::string> texts = {"",
                                    "/home/u/病毒样本.exe",
                                    "a\"b\\c/d\u2028",
                                    "\xff\xfe"
                                    "a\xc3",
                                    "\xed\xa0\x80 surrogate",
                                    "\xf4\x90\x80\x80 past U+10FFFF",
                                    "\xe4\xb8 cut"};
  for (int byte = 0; byte < 256; ++byte)
    texts.push_back("x" + std::string(1, static_cast<char>(byte)));
  for (const std::string& text : texts) {
    // The expected side replaces broken UTF-8 before the library sees it, so the log writer must
    // make the same replacements as well as the same escapes.
    EXPECT_EQ(JsonLine().text("k", text).line(),
              "{\"k\": " + Json(valid_utf8_or_replaced(text)).dump() + "}\n")
        << ::testing::PrintToString(text);
  }
}

TEST(JsonParse, RejectsTooDeepDocumentsButTakesTheCap) {
  // A depth of 2 gives "[[]]", so the number of open brackets is exactly the nesting the parser
  // meets.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH)).ok());
  const Result<Json> deep = parse_json(nested(MAX_JSON_DEPTH + 1));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().find("嵌套"), std::string::npos);
  // Far past the cap the answer must still be an ordinary error, not an exhausted stack.
  EXPECT_FALSE(parse_json(nested(200000)).ok());
}

TEST(JsonParse, RejectsBrokenText) {
  // In order: nothing at all, an unclosed object, a missing value, a trailing comma, a string that
  // is not UTF-8, and a literal cut short.
  for (const char* text : {"", "{", "{\"a\": }", "[1,]", "\"\xff\xfe\"", "nul"}) {
    EXPECT_FALSE(parse_json(text).ok()) << text;
  }
}

TEST(JsonFile, WritesAtomicallyAndRefusesInvalidUtf8) {
  Sandbox box;
  const auto file = box / "f.json";
  // The platform's line breaks between lines; one inside a string stays escaped.
  ASSERT_TRUE(write_json_file(file, Json{{"k", "v\nw"}}).ok());
  const std::string expected =
      "{" + std::string(LINE_END) + "  \"k\": \"v\\nw\"" + std::string(LINE_END) + "}";
  EXPECT_EQ(read_text(file), expected);
  // The byte ff is never valid in UTF-8. The write must fail before it touches the file, which the
  // unchanged text below confirms.
  const Status bad = write_json_file(file, Json{{"k", std::string("\xff")}});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(read_text(file), expected);
  const Result<Json> back = read_json_file(file);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value()["k"], "v\nw");
  EXPECT_FALSE(read_json_file(box / "missing.json").ok());
}

TEST(JsonFile, CopiesAsideWithFreeNames) {
  Sandbox box;
  const auto file = box.write("settings.json", "[broken");
  // With the clock standing still both copies want the same name, so the second must fall back to
  // the suffix "_1".
  const NowFn fixed = [] { return TimePoint(std::chrono::seconds(1714554187)); };
  const auto first = copy_aside_corrupt(file, fixed);
  const auto second = copy_aside_corrupt(file, fixed);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  const std::string stamp = format_local_time(fixed(), FILE_STAMP_FORMAT);
  EXPECT_EQ(first.value(), box / ("settings.json.corrupt-" + stamp));
  EXPECT_EQ(second.value(), box / ("settings.json.corrupt-" + stamp + "_1"));
  EXPECT_EQ(read_text(first.value()), "[broken");
  EXPECT_EQ(read_text(second.value()), "[broken");
  EXPECT_FALSE(copy_aside_corrupt(box / "missing.json", fixed).ok());
}

TEST(JsonFile, AFileOverTheLimitIsRefusedUnreadAndToldApart) {
  Sandbox box;
  const auto file = box.write("data.json", "[1, 2]");  // 6 bytes
  const struct {
    std::uintmax_t limit;
    bool loads;
  } cases[] = {{6, true}, {5, false}, {0, false}};
  // The limit is inclusive: 6 bytes load at a limit of 6 and are refused at 5. A limit of 0 means
  // no bytes, not no limit.
  for (const auto& c : cases) {
    const Result<Json> read = read_json_file(file, c.limit);
    EXPECT_EQ(read.ok(), c.loads) << c.limit;
    EXPECT_EQ(read.is(QuilloError::too_large), !c.loads) << c.limit;
    if (!c.loads) {
      EXPECT_EQ(read.error(), "文件过大 (6 字节，上限 " + std::to_string(c.limit) + " 字节)");
    }
  }
  // Other failures are not "too large".
  const Result<Json> broken = read_json_file(box.write("broken.json", "[1,"), 100);
  EXPECT_FALSE(broken);
  EXPECT_FALSE(broken.is(QuilloError::too_large));
}

TEST(JsonFile, MovesAsideByARenameNeverOverAnExistingFile) {
  Sandbox box;
  const NowFn fixed = [] { return TimePoint(std::chrono::seconds(1714554187)); };
  const std::string aside =
      (box / "virus_db.json.corrupt-").string() + format_local_time(fixed(), FILE_STAMP_FORMAT);
  // An older backup already holds the plain name, so the move has to choose "_1" and leave the
  // older one alone.
  box.write("virus_db.json.corrupt-" + format_local_time(fixed(), FILE_STAMP_FORMAT), "older");
  const auto file = box.write("virus_db.json", "huge");
  const Result<EntryInfo> before = entry_info(file, false);
  ASSERT_TRUE(before) << before.error();
  const auto moved = move_aside_corrupt(file, fixed);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved.value(), aside + "_1");
  const Result<EntryInfo> after = entry_info(moved.value(), false);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after.value().id, before.value().id);  // the same file, not a copy
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(read_text(aside), "older");

  // Every free name taken: the file stays, and the failure says why.
  box.write("virus_db.json", "huge");
  // The plain name and "_1" are taken by now; this fills "_2" to "_99", which leaves no name to
  // move to.
  for (int n = 2; n < 100; ++n)
    box.write("virus_db.json.corrupt-" + format_local_time(fixed(), FILE_STAMP_FORMAT) + "_" +
              std::to_string(n));
  // When no name is free, the file must be neither copied nor moved, and the note has to carry the
  // system's reason along with the assurance that the original is unchanged.
  const SetAside refused = set_aside_unloadable(file, true, fixed);
  EXPECT_FALSE(refused.kept);
  EXPECT_FALSE(refused.moved);
  EXPECT_EQ(refused.note(), "（无法备份原文件: File exists，原文件保持不变）");
  EXPECT_EQ(read_text(file), "huge");
}

}  // namespace
}  // namespace quillo
