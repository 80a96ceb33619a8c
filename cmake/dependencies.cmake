# Every library comes from a Debian package (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Text recognition: Tesseract behind the OCR backend (OpenMP to switch off its
# nested threading per OCR thread), stb for calibration PNGs, Cairo + FreeType
# for the test frame synthesiser. Guarded so another block asking for the same
# library does not trip over an imported target that already exists.
if(NOT TARGET PkgConfig::TESSERACT)
  pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
endif()
find_package(OpenMP REQUIRED COMPONENTS CXX)
if(NOT TARGET PkgConfig::STB)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
endif()
if(NOT TARGET PkgConfig::CAIRO)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-ft freetype2 fontconfig)
endif()

# X11: the window finder speaks XCB; frame capture uses Xlib with XComposite and XShm.
find_package(X11 REQUIRED COMPONENTS Xcomposite Xext)
if(NOT TARGET X11::xcb)
  message(FATAL_ERROR "libxcb (libxcb1-dev) was not found")
endif()

# ICU for the OCR text tools (lower-casing in the root locale, character classes).
if(NOT TARGET ICU::uc)
  find_package(ICU REQUIRED COMPONENTS uc)
endif()

# Frame capture back ends and the vision frame: RandR for the monitor layout,
# libturbojpeg for JPEG, OpenSSL for Base64.
if(NOT TARGET X11::Xrandr)
  find_package(X11 REQUIRED COMPONENTS Xrandr)
endif()
if(NOT TARGET PkgConfig::TURBOJPEG)
  pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
endif()
if(NOT TARGET OpenSSL::Crypto)
  find_package(OpenSSL 3 REQUIRED)
endif()

# The web-view shell: cpp-httplib for the command transport (its split build
# needs the package's own flags), OpenSSL for the per-launch secrets, GTK 3 +
# WebKitGTK 4.1 for the windows, Xlib for the display tests that look at them.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(NOT TARGET OpenSSL::Crypto)
  find_package(OpenSSL 3 REQUIRED)
endif()
if(NOT TARGET PkgConfig::WEBKIT)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
endif()
if(NOT TARGET X11::X11)
  find_package(X11 REQUIRED)
endif()

# The HTTPS client of the service layer (telemetry upload, later the AI requests).
if(NOT TARGET CURL::libcurl)
  find_package(CURL REQUIRED)
endif()

# The store of unsent match reports (SQLite 3 C API).
if(NOT TARGET SQLite::SQLite3)
  find_package(SQLite3 REQUIRED)
endif()
