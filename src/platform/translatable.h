#pragma once

// Marks a text for the program's translation catalogue in a file that does not include Qt;
// the window that shows the text translates it in the given context. The same definition
// as Qt's own, so either header may come first.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif
