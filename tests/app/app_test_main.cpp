#include <gtest/gtest.h>

#include "app/startup.h"

// The app tests run under the application's own QApplication subclass, so errors escaping event handlers go
// through the same delivery path as in the program. Defining main here keeps the shared one out of the link.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    pellory::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
