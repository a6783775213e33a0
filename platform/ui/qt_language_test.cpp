#include "ui/qt_language.h"

#include <QCoreApplication>
#include <QDate>

#include <gtest/gtest.h>

using namespace tarn::ui;

TEST(AppLanguage, QtsOwnTextsAndTheDatesAreCzech) {
    // Qt's standard buttons and file dialogs: English until the translations are in.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    ASSERT_TRUE(installAppTranslations()) << "qt6-translations-l10n is in scripts/packages.txt";
    EXPECT_TRUE(installAppTranslations()) << "a second call keeps the first";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Zrušit"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QString::fromUtf8("Uložit"));

    // Month and day names whatever the process's locale is.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(appLocale().standaloneMonthName(5), QString::fromUtf8("květen"));
    EXPECT_EQ(appLocale().dayName(1, QLocale::ShortFormat), QString::fromUtf8("po"));
    QLocale::setDefault(before);
}
