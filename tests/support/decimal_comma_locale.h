// A test under de_DE.UTF-8 (decimal comma), in C and C++ alike, as a German desktop session
// runs the program. The locale is compiled with localedef (no root needed; the `locales`
// package provides the sources) once per build folder, into <build>/test-locales. The C library
// finds it there through LOCPATH, which it reads whenever a locale is loaded, so LOCPATH must
// be in the environment from the start of the program (tests/support/test_environment.h): the
// test runs in a fresh copy of its program that has it.
//
//     TEST(Suite, Name)
//     {
//         if (testsupport::DecimalCommaLocale::RunTestInACopy())
//             return;  // the copy ran it
//         testsupport::DecimalCommaLocale german;
//         ASSERT_TRUE(german.active()) << german.buildOutput();
//         ...
//     }
//
// Header-only.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/outside_programs.h"
#include "tests/support/test_environment.h"

namespace testsupport {

class DecimalCommaLocale {
public:
    // In the test program: compiles the locale when it is not there yet and runs the current
    // test in a fresh copy whose LOCPATH names its folder; true then, and the test is done. In
    // that copy: false, and the test goes on.
    static bool RunTestInACopy()
    {
        if (InFreshCopy())
            return false;
        const std::filesystem::path folder = Folder();
        if (!std::filesystem::exists(folder / "de_DE.UTF-8" / "LC_NUMERIC")) {
            // Compiled beside its final place and renamed into it, so that test programs
            // running at the same time never see half a locale.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            const std::filesystem::path building = folder / ("building-" + std::to_string(::getpid()));
            std::filesystem::remove_all(building, ec);
            std::string output;
            RunShell("localedef -i de_DE -f UTF-8 " + ShellQuote(building.string()), output);
            if (std::filesystem::exists(building / "LC_NUMERIC"))
                std::filesystem::rename(building, folder / "de_DE.UTF-8", ec);
            std::filesystem::remove_all(building, ec);
            if (!std::filesystem::exists(folder / "de_DE.UTF-8" / "LC_NUMERIC"))
                ADD_FAILURE() << "localedef could not build de_DE.UTF-8 (is Debian's 'locales' package installed?):\n"
                              << output;
        }
        RunInFreshCopy({"LOCPATH=" + folder.string()});
        return true;
    }

    // Makes de_DE.UTF-8 the process locale, C and C++; the previous one comes back at the end.
    DecimalCommaLocale()
    {
        previousC_ = std::setlocale(LC_ALL, nullptr);
        previousCpp_ = std::locale();
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            reason_ = "setlocale refused de_DE.UTF-8 (LOCPATH " + Folder().string() + ")";
            return;
        }
        try {
            std::locale::global(std::locale("de_DE.UTF-8"));
        } catch (const std::exception& e) {
            reason_ = std::string("std::locale refused de_DE.UTF-8: ") + e.what();
            std::setlocale(LC_ALL, previousC_.c_str());
            return;
        }
        active_ = true;
    }
    ~DecimalCommaLocale()
    {
        if (!active_)
            return;
        std::setlocale(LC_ALL, previousC_.c_str());
        std::locale::global(previousCpp_);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // True when the locale is in force and really writes a decimal comma.
    bool active() const
    {
        if (!active_)
            return false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        std::ostringstream os;
        os.imbue(std::locale());
        os << 1.5;
        return std::string(buf) == "1,5" && os.str() == "1,5";
    }
    // Why the locale is not in force.
    const std::string& reason() const { return reason_; }

private:
    static std::filesystem::path Folder()
    {
        return std::filesystem::path(TESSAVANT_BIN_DIR).parent_path() / "test-locales";
    }

    bool active_ = false;
    std::string reason_;
    std::string previousC_;
    std::locale previousCpp_;
};

}  // namespace testsupport
