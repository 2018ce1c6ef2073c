// GoogleTest's notification for its own thread tests, without std::mutex and
// std::condition_variable, which GCC's win32 thread model does not provide.
// Included ahead of every source that sees GoogleTest's headers, which then
// take it as imported (GTEST_HAS_NOTIFICATION_); none of our tests uses it.
#pragma once

#include <atomic>

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
