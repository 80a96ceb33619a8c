#include "app/error_toast.h"

namespace orvek::app {

ErrorToast bilingual_toast(std::string_view code, std::string_view severity, bool english, ToastText turkish,
                           ToastText in_english) {
  const ToastText& text = english ? in_english : turkish;
  return ErrorToast{.code = std::string(code),
                    .title = std::string(text.title),
                    .message = std::string(text.message),
                    .severity = std::string(severity),
                    .retry_after = std::nullopt};
}

core::Json error_toast_json(const ErrorToast& toast) {
  core::Json out = core::Json::object();
  out["code"] = toast.code;
  out["title"] = toast.title;
  out["message"] = toast.message;
  out["severity"] = toast.severity;
  out["retry_after"] = toast.retry_after ? core::Json(*toast.retry_after) : core::Json(nullptr);
  return out;
}

}  // namespace orvek::app
