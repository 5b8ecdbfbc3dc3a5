#include "scan/signature_set.h"

#include <re2/re2.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/digest.h"

namespace quillo {

void DigestSet::add(const std::string& text) {
  std::uint8_t digest[MAX_DIGEST_BYTES];
  for (DigestTable* table : {&md5_, &sha256_}) {
    if (parse_hex_digest(text, digest_bytes(table->kind()), false, digest)) {
      table->add(digest);
      return;
    }
  }
  others_.insert(text);
}

void DigestSet::finish() {
  md5_.finish();
  sha256_.finish();
}

bool DigestSet::contains(std::string_view hex) const {
  std::uint8_t digest[MAX_DIGEST_BYTES];
  for (const DigestTable* table : {&md5_, &sha256_}) {
    if (parse_hex_digest(hex, digest_bytes(table->kind()), false, digest)) {
      return table->contains(digest);
    }
  }
  return false;
}

std::vector<std::string> DigestSet::texts() const {
  std::vector<std::string> all(others_.begin(), others_.end());
  for (const DigestTable* table : {&md5_, &sha256_}) {
    table->for_each([&](const std::uint8_t* digest) {
      all.push_back(hex_of_digest(digest, digest_bytes(table->kind())));
    });
  }
  std::sort(all.begin(), all.end());
  return all;
}

SignatureSet::SignatureSet() = default;
SignatureSet::~SignatureSet() = default;

void SignatureSet::compile_patterns() {
  compiled.clear();
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& pattern : signatures.patterns) {
    auto re = std::make_unique<RE2>(pattern, options);
    // Said once here and skipped in every verdict, so one bad entry does not stop the
    // others; the entry itself stays in the user's file.
    if (!re->ok()) {
      console_line("⚠️ 病毒模式无效，已跳过: " + pattern + ": " + re->error());
      re.reset();
    }
    compiled.push_back(std::move(re));
  }
}

SignatureCounts SignatureSet::counts() const {
  SignatureCounts c;
  c.database_digests = signatures.md5.size() + signatures.sha256.size();
  c.patterns = signatures.patterns.size();
  c.feed_files = feeds.size() + rule_files;
  for (const HashFeed& feed : feeds) c.feed_digests += feed.entries();
  c.rules = rules ? rules->rule_count() : 0;
  return c;
}

}  // namespace quillo
