// A mutex-guarded value that is poisoned when a holder leaves its lock by an
// exception, so that later holders can tell that the value may be half-written.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qel {

template <class T>
class Cell {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (cell_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_)
        cell_->poisoned_ = true;
    }
    T& operator*() { return cell_->value_; }
    T* operator->() { return &cell_->value_; }

   private:
    friend class Cell;
    explicit Guard(Cell* cell)
        : cell_(cell), lock_(cell->mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Cell* cell_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Cell() = default;
  explicit Cell(T value) : value_(std::move(value)) {}
  Cell(const Cell&) = delete;
  Cell& operator=(const Cell&) = delete;

  // The guard, or nothing when an earlier holder left the value poisoned; the
  // lock is released again before returning nothing.
  std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// Cells are shared among their holders by reference counting.
template <class T>
using SharedCell = std::shared_ptr<Cell<T>>;

template <class T, class... Args>
SharedCell<T> make_shared_cell(Args&&... args) {
  return std::make_shared<Cell<T>>(T(std::forward<Args>(args)...));
}

}  // namespace qel
