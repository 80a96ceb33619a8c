/*
 * Creates a System V shared-memory segment, attaches it to both this process and the X server, and
 * has the server write window pixels straight into it. create does the setup once; each read then
 * fits an image header to the requested size, lets the server fill the segment and converts the
 * rows to RGBA in the caller's buffer. The display is borrowed, so its connection must stay open
 * until the image is destroyed. There is no locking, and each read overwrites the pixels of the
 * last.
 */
#include "platform/linux/x11_shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/linux/x11_support.h"

namespace orvek::platform::x11 {

bool is_bgrx_layout(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
         image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

ShmImage::ShmImage(Display* display, Visual* visual, int depth, std::size_t capacity)
    : display_(display), visual_(visual), depth_(depth), capacity_(capacity) {}

Result<std::unique_ptr<ShmImage>> ShmImage::create(Display* display, Visual* visual, int depth,
                                                   std::size_t capacity_bytes) {
  if (capacity_bytes == 0) return fail("x11_shm_failed", "empty image");
  if (!XShmQueryExtension(display)) return fail("x11_shm_failed", "the X server has no MIT-SHM");
  // Built before the segment exists, so that its destructor cleans up on every early return below.
  std::unique_ptr<ShmImage> image(new ShmImage(display, visual, depth, capacity_bytes));
  XShmSegmentInfo& segment = image->segment_;
  segment.shmid = shmget(IPC_PRIVATE, capacity_bytes, IPC_CREAT | 0600);
  if (segment.shmid < 0) return fail("x11_shm_failed", fmt::format("shmget: {}", std::strerror(errno)));
  void* address = shmat(segment.shmid, nullptr, 0);
  // shmat reports failure as -1, not as null.
  if (address == reinterpret_cast<void*>(-1)) {
    // Saved first, because shmctl may overwrite errno before the message is built.
    const int error = errno;
    shmctl(segment.shmid, IPC_RMID, nullptr);
    segment.shmid = -1;
    return fail("x11_shm_failed", fmt::format("shmat: {}", std::strerror(error)));
  }
  segment.shmaddr = static_cast<char*>(address);
  segment.readOnly = False;
  std::optional<std::string> error;
  {
    ErrorTrap trap(display);
    XShmAttach(display, &segment);
    // XShmAttach only queues a request. The sync waits until the server has handled it, so a
    // refusal shows up here and not in some later call.
    error = trap.sync();
  }
  // Marked for removal at once, so the segment goes away with the last
  // detach even if this process dies.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  // attached_ is still false here, so the destructor unmaps the segment without asking the server
  // to detach.
  if (error) return fail("x11_shm_failed", "XShmAttach: " + *error);
  image->attached_ = true;
  return image;
}

ShmImage::~ShmImage() {
  if (header_ != nullptr) {
    // The pixels belong to the segment, not to the header, so the header lets go of them before it
    // is destroyed.
    header_->data = nullptr;
    XDestroyImage(header_);
  }
  if (attached_) {
    XShmDetach(display_, &segment_);
    // Makes sure the server has handled the detach before the local mapping goes away.
    XSync(display_, False);
  }
  if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
}

Status ShmImage::ensure_header(std::uint32_t width, std::uint32_t height) {
  if (header_ != nullptr && static_cast<std::uint32_t>(header_->width) == width &&
      static_cast<std::uint32_t>(header_->height) == height) {
    return {};
  }
  if (header_ != nullptr) {
    header_->data = nullptr;
    XDestroyImage(header_);
    // Cleared so that a failure below leaves no dangling header; the next read then builds a new
    // one.
    header_ = nullptr;
  }
  XImage* header = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &segment_,
                                   width, height);
  if (header == nullptr) return fail("x11_image_failed", "XShmCreateImage failed");
  // Uses the header's row length, which may include padding. A segment made for 1920 x 1080 holds
  // 8,294,400 bytes, so 1080 x 1920 fits exactly while 2560 x 1440 needs 14,745,600 and is
  // refused.
  const std::size_t needed = static_cast<std::size_t>(header->bytes_per_line) * height;
  if (!is_bgrx_layout(*header) || needed > capacity_) {
    const bool layout_ok = is_bgrx_layout(*header);
    XDestroyImage(header);
    return fail("x11_image_failed", layout_ok ? fmt::format("{}x{} does not fit the shared segment", width, height)
                                              : std::string("pixel layout is not 32-bit BGRX"));
  }
  header->data = segment_.shmaddr;
  header_ = header;
  return {};
}

Status ShmImage::read(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
                      AlphaSource alpha, std::vector<std::uint8_t>& out) {
  if (width == 0 || height == 0) return fail("x11_image_failed", "empty area");
  if (auto header = ensure_header(width, height); !header) return header;
  std::optional<std::string> error;
  Bool ok = False;
  {
    ErrorTrap trap(display_);
    ok = XShmGetImage(display_, drawable, header_, x, y, AllPlanes);
    error = trap.error();
  }
  // On failure `out` has not been touched.
  if (!ok || error) return fail("x11_read_failed", "XShmGetImage: " + error_or(error, "no image"));
  bgra_rows_to_rgba(reinterpret_cast<const std::uint8_t*>(segment_.shmaddr),
                    static_cast<std::size_t>(header_->bytes_per_line), width, height, alpha, out);
  return {};
}

}  // namespace orvek::platform::x11
