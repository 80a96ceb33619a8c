#pragma once
// The real engine (Tesseract with the installed models) for a whole test
// suite of the `ocr` label: started once before the suite's first test and
// shut down after its last, since loading the models dominates a test's time.
//
//   class MyReadTest : public test::TesseractSuite<::testing::TestWithParam<Case>> { ... };

#include <gtest/gtest.h>

#include "ocr/ocr_engine.h"
#include "platform/linux/tesseract_ocr.h"

namespace orvek::ocr::test {

template <typename Base = ::testing::Test>
class TesseractSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    OcrEngineState::instance().reset_for_test();
    platform::linux_os::TesseractBackend backend;
    ASSERT_TRUE(init_ocr_engine(backend).has_value());
  }
  static void TearDownTestSuite() { shutdown_ocr_engine(); }
};

}  // namespace orvek::ocr::test
