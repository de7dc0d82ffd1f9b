// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf8Locale.h"

#include <QByteArray>
#include <QtGlobal>

#include <clocale>
#include <string>
#include <strings.h>

#include <langinfo.h>

namespace pixalune {

namespace {

bool characterSetIsUtf8()
{
    const char *set = nl_langinfo(CODESET);
    return set && (strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "utf8") == 0);
}

// The categories besides the character type that LC_ALL stands for.
constexpr const char *kOtherCategories[] = {"LC_COLLATE", "LC_MESSAGES",  "LC_MONETARY",      "LC_NUMERIC",
                                            "LC_TIME",    "LC_PAPER",     "LC_NAME",          "LC_ADDRESS",
                                            "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

} // namespace

void useUtf8Locale()
{
    // What Qt does first, with the same outcome: a locale the environment
    // names that is not installed leaves every category at C.
    const bool environmentLoads = std::setlocale(LC_ALL, "") != nullptr;
    if (characterSetIsUtf8())
        return;
    // The same language and country in UTF-8, as Qt would choose: without
    // the character set and the variant (de_DE@euro).
    std::string same = std::setlocale(LC_CTYPE, nullptr);
    same = same.substr(0, same.find_first_of(".@")) + ".UTF-8";
    const char *chosen = nullptr;
    for (const char *name : {same.c_str(), "C.UTF-8", "C.utf8"}) {
        if ((chosen = std::setlocale(LC_CTYPE, name)) && characterSetIsUtf8())
            break;
        chosen = nullptr;
    }
    if (!chosen) {
        std::setlocale(LC_ALL, "");
        return;
    }
    // Qt sets the locale from the environment again. Where the environment
    // names a locale that is not installed that fails and keeps ours; else
    // the character type is named apart from the rest, and a LC_ALL, which
    // would win over it, is handed on to each other category, where Qt
    // reads the language and numbers.
    if (!environmentLoads)
        return;
    // Through Qt's own lock on the environment, which any thread Qt has
    // started already (a test runner's watchdog) takes to read it.
    const QByteArray chosenName = chosen;
    if (const QByteArray every = qgetenv("LC_ALL"); !every.isEmpty()) {
        qunsetenv("LC_ALL");
        for (const char *category : kOtherCategories)
            qputenv(category, every);
    }
    qputenv("LC_CTYPE", chosenName);
}

} // namespace pixalune
