// Shared main of every test program: one QApplication alive for the whole run.
// When CTest only lists the tests (--gtest_list_tests) no application is created, so listing
// works without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavimoraTest"));
    QApplication::setApplicationName(QStringLiteral("TavimoraTest"));
    return RUN_ALL_TESTS();
}
