#pragma once

// Runs a test under a process locale with a decimal comma (Brazilian Portuguese, one of the
// program's languages), as the program does once it has set the user's locale. When the
// machine has no such locale compiled, one is built with localedef from the locale sources of
// the "locales" package: once for all runs into the build's test cache (TORVI_TEST_CACHE_DIR),
// else into a temporary directory. Several test processes may build it at once: each builds
// under a name of its own and renames the result into place.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>

#include <unistd.h>

class ScopedDecimalCommaLocale {
public:
    ScopedDecimalCommaLocale()
    {
        if (use("pt_BR.UTF-8") || use("de_DE.UTF-8")) {
            return;
        }
        std::filesystem::path locales;
#ifdef TORVI_TEST_CACHE_DIR
        locales = std::filesystem::path(TORVI_TEST_CACHE_DIR) / "locale";
#else
        char pattern[] = "/tmp/torvi-locale-XXXXXX";
        if (!mkdtemp(pattern)) {
            failure_ = "cannot make a temporary directory";
            return;
        }
        directory_ = pattern;
        locales = directory_;
#endif
        int status = 0;
        if (!std::filesystem::exists(locales / "pt_BR.UTF-8" / "LC_NUMERIC")) {
            std::filesystem::path const partial = locales / ("partial-" + std::to_string(getpid()));
            std::error_code made;
            std::filesystem::create_directories(partial, made);
            std::string const command = "localedef -i pt_BR -f UTF-8 " + (partial / "pt_BR.UTF-8").string() +
                                        " >/dev/null 2>&1";
            status = std::system(command.c_str());
            std::error_code ignored;
            std::filesystem::rename(partial / "pt_BR.UTF-8", locales / "pt_BR.UTF-8", ignored);
            std::filesystem::remove_all(partial, ignored);  // or another process was first
        }
        setenv("LOCPATH", locales.c_str(), 1);
        if (!use("pt_BR.UTF-8")) {
            failure_ = "no locale with a decimal comma (localedef exit status " +
                       std::to_string(status) +
                       "; the locale sources come with the \"locales\" package)";
        }
    }

    ~ScopedDecimalCommaLocale()
    {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
        }
    }

    ScopedDecimalCommaLocale(ScopedDecimalCommaLocale const&) = delete;
    ScopedDecimalCommaLocale& operator=(ScopedDecimalCommaLocale const&) = delete;

    bool active() const { return failure_.empty(); }
    std::string const& failure() const { return failure_; }

private:
    // Makes the named locale the process's C and C++ locale if it has a decimal comma.
    bool use(char const* name)
    {
        try {
            std::locale::global(std::locale(name));
        } catch (std::runtime_error const&) {
            return false;
        }
        std::setlocale(LC_ALL, name);
        if (std::string(std::localeconv()->decimal_point) == ",") {
            return true;
        }
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        return false;
    }

    std::filesystem::path directory_;  // a temporary directory of this object's own, removed at the end
    std::string failure_;
};
