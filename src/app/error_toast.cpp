#include "app/error_toast.h"

namespace orvek::app {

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
