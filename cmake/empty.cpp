// The static libraries are assembled from the modules' object files; an
// archive still needs one translation unit of its own.
namespace orvek::detail {
[[maybe_unused]] constexpr int kArchiveAnchor = 0;
}
