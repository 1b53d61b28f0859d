// The headers of cmake/precompiled.h, QImage and GoogleTest's, compiled once a build folder for the tests.
#include "precompiled.h"

#include <QImage>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
