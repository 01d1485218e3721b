/*
 * Gives a database test its own surroundings and takes them down afterwards. SetUp resets the
 * settings, redirects the console into a temporary file and creates the database with its login
 * settings; TearDown releases the database before the console. Console and settings are shared by
 * the whole process, so two captures must not overlap.
 */
#include "tests/db/db_fixture.h"

#include "base/log_file.h"
#include "base/settings.h"
#include "base/text_output.h"
#include "platform/clock.h"

namespace quelnet::test {

OutputCapture::OutputCapture() : file_(std::tmpfile()) { textOut().setConsole(file_); }

OutputCapture::~OutputCapture() {
    textOut().setConsole(stdout);
    if (file_) std::fclose(file_);
}

std::string OutputCapture::text() const {
    if (!file_) return {};
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out(static_cast<size_t>(end), '\0');
    std::rewind(file_);
    const size_t n = std::fread(out.data(), 1, out.size(), file_);
    out.resize(n);
    // C requires a positioning call between reading a stream and writing to it again; going to the
    // end also makes later console lines append.
    std::fseek(file_, 0, SEEK_END);
    return out;
}

size_t OutputCapture::countOf(const std::string& part) const {
    const std::string all = text();
    size_t n = 0;
    for (size_t pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + part.size())) ++n;
    return n;
}

bool isTimeStampText(const std::optional<std::string>& text) {
    return text && text->size() == 14 && text->find_first_not_of("0123456789") == std::string::npos;
}

void useProgramDirectory(const TempDir& dir) {
    clearSettings();
    clearParams();
    setSetting("", "Path", dir.path());
    loadSettings();  // no INI file: every setting at its default
    logFile().configure(dir.path(), 10, 100000);
}

void DbTest::SetUp() {
    // Has to come first: it clears the settings, so login settings stored earlier would be lost.
    useProgramDirectory(dir);
    output = std::make_unique<OutputCapture>();
    database = std::make_unique<TestDatabase>();
    database->useDsnSettings();
}

void DbTest::TearDown() {
    textOut().setMonitorSink(nullptr);
    Clock::reset();
    database.reset();
    output.reset();
}

}  // namespace quelnet::test
