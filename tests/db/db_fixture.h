#pragma once
// A test base for code that runs statements through CQorDb: a private program
// directory (settings at their defaults, the log file there), the report
// lines captured from the console, and a fresh test database with the
// settings of a DSN login to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "tests/db/test_db.h"
#include "tests/support/test_paths.h"

namespace quelnet::test {

// Collects everything the text output prints on the console.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() const;
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    size_t countOf(const std::string& part) const;

private:
    std::FILE* file_;
};

// Runs this process as a gateway in `dir`: settings at their defaults (no
// INI file), an empty parameter map, the log file in `dir`.
void useProgramDirectory(const TempDir& dir);

// A 14-digit time stamp text YYYYMMDDhhmmss.
bool isTimeStampText(const std::optional<std::string>& text);

class DbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<OutputCapture> output;
};

}  // namespace quelnet::test
