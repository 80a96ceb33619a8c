# The one place that picks the per-OS source files of the portable modules.
set(ORVEK_OS_CORE_SOURCES
  ${PROJECT_SOURCE_DIR}/src/core/clock_linux.cpp
  ${PROJECT_SOURCE_DIR}/src/core/thread_linux.cpp
)
