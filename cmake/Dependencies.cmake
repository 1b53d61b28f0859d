# Every outside library comes from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Multimedia MultimediaWidgets Test)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(libzip REQUIRED)
find_package(libjpeg-turbo REQUIRED)
find_package(libheif REQUIRED)
find_package(OpenCV 4.6 REQUIRED COMPONENTS core imgproc features2d calib3d)
find_package(OpenMP REQUIRED)

pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmpxx gmp)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
# Saved keys go to the Secret Service on Linux and other freedesktop systems only.
if(UNIX AND NOT APPLE)
    pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo-pdf cairo-ft freetype2)
pkg_check_modules(MUPDF REQUIRED mupdf harfbuzz)

# MuPDF ships a static library only and declares no dependencies of its own.
add_library(pellory_mupdf INTERFACE)
target_include_directories(pellory_mupdf INTERFACE ${MUPDF_INCLUDE_DIRS})
target_link_libraries(pellory_mupdf INTERFACE
    mupdf mupdf-third mujs gumbo openjp2 jbig2dec jpeg z m freetype harfbuzz Threads::Threads)
