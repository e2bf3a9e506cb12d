#pragma once

#include <QString>

#include <functional>

// The process-wide log entry point. The application installs the sink that
// writes the log file; tests install one that captures. Safe from any thread:
// the sink is called under a lock, one message at a time.
using LogSink = std::function<void(const QString& text, int level)>;

void setLogSink(LogSink sink);

// Logs one message. A trailing carriage return is dropped, and a password
// in a "PW1" or "PW2" sentence (sent "<-PW1...", not sent, rejected
// "x>PW1...<x" or received) is written as "PW1,****" / "PW2,****": passwords
// never reach a log. The level query, the logout and the unit's answers (its
// level, a change accepted or refused) are logged as they are.
void logMessage(const QString& text, int level);

// The masking step of logMessage, exposed for the log writer and tests.
QString maskSecrets(const QString& text);

// The escaping step of logMessage: every control character but CR, LF and
// tab is written as "\xHH" (a NUL as "\x00"), so that a log stays text.
QString escapeControlCharacters(const QString& text);
