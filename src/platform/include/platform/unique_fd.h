// An open file descriptor owned by one object, and writes through one.
#pragma once

#include <cstddef>

#include "platform/result.h"

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes the descriptor; the close's error text when it failed (data may not have reached
  // the disk).
  Result<void> close();

 private:
  int fd_ = -1;
};

// Writes all of `size` bytes, through short writes and interrupts.
Result<void> write_all(int fd, const void* data, std::size_t size);

}  // namespace platform
