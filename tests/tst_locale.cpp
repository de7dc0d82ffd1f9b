// SPDX-License-Identifier: GPL-3.0-or-later
// The program's start in any locale: a character set that is not UTF-8
// becomes UTF-8 before Qt looks, and what Qt reads the language and the
// numbers from stays as the user set it.
#include "Utf8Locale.h"

#include <QScopeGuard>
#include <QTest>

#include <clocale>
#include <cstdlib>
#include <langinfo.h>

namespace {

const char *const kVariables[] = {"LC_ALL",      "LC_CTYPE",   "LC_COLLATE",   "LC_MESSAGES",    "LC_MONETARY",
                                  "LC_NUMERIC",  "LC_TIME",    "LC_PAPER",     "LC_NAME",        "LC_ADDRESS",
                                  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG"};

// The locale name Qt's system locale takes a category from.
QByteArray qtReads(const char *category)
{
    for (const QByteArray &name : {QByteArray("LC_ALL"), QByteArray(category), QByteArray("LANG")})
        if (!qgetenv(name.constData()).isEmpty())
            return qgetenv(name.constData());
    return "C";
}

} // namespace

class TestLocale : public QObject {
    Q_OBJECT

private slots:
    void characterSetBecomesUtf8_data();
    void characterSetBecomesUtf8();

private:
    QByteArray saved_[std::size(kVariables)];
    bool had_[std::size(kVariables)] = {};
};

void TestLocale::characterSetBecomesUtf8_data()
{
    QTest::addColumn<QByteArray>("all");
    QTest::addColumn<QByteArray>("lang");
    QTest::newRow("nothing set, as under cron") << QByteArray() << QByteArray();
    QTest::newRow("LANG=C") << QByteArray() << QByteArray("C");
    QTest::newRow("LC_ALL=C") << QByteArray("C") << QByteArray();
    QTest::newRow("LC_ALL=POSIX over a UTF-8 LANG") << QByteArray("POSIX") << QByteArray("zh_CN.UTF-8");
    QTest::newRow("LANG=C.UTF-8") << QByteArray() << QByteArray("C.UTF-8");
    QTest::newRow("LC_ALL=zh_CN.UTF-8") << QByteArray("zh_CN.UTF-8") << QByteArray();
    QTest::newRow("LANG=zh_CN.GB18030") << QByteArray() << QByteArray("zh_CN.GB18030");
    QTest::newRow("a locale no system has") << QByteArray() << QByteArray("xx_YY");
}

void TestLocale::characterSetBecomesUtf8()
{
    QFETCH(QByteArray, all);
    QFETCH(QByteArray, lang);
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
        had_[i] = qEnvironmentVariableIsSet(kVariables[i]);
        saved_[i] = qgetenv(kVariables[i]);
        qunsetenv(kVariables[i]);
    }
    const auto restore = qScopeGuard([&] {
        for (std::size_t i = 0; i < std::size(kVariables); ++i)
            had_[i] ? qputenv(kVariables[i], saved_[i]) : qunsetenv(kVariables[i]);
        std::setlocale(LC_ALL, "");
    });
    if (!all.isEmpty())
        qputenv("LC_ALL", all);
    if (!lang.isEmpty())
        qputenv("LANG", lang);
    const QByteArray numeric = qtReads("LC_NUMERIC");
    const QByteArray messages = qtReads("LC_MESSAGES");

    pixalune::useUtf8Locale();
    // What Qt does when it starts, then looks at.
    std::setlocale(LC_ALL, "");
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), QByteArray("UTF-8"));
    QCOMPARE(qtReads("LC_NUMERIC"), numeric);
    QCOMPARE(qtReads("LC_MESSAGES"), messages);
}

QTEST_GUILESS_MAIN(TestLocale)
#include "tst_locale.moc"
