#include "prefault.hpp"

#include <algorithm>
#include <exception>
#include <iterator>

#include "platform.hpp"

namespace ismetles {

namespace {

// Two huge pages: few enough hand-overs, and a buffer given up waits for
// no more than that.
constexpr std::size_t chunk = 2 * platform::huge_page;

}  // namespace

Prefaulter::~Prefaulter() {
    {
        const std::lock_guard<std::mutex> l(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void Prefaulter::threads(int count) {
    const std::lock_guard<std::mutex> l(lock_);
    wanted_ = std::max(count, 0);
}

// A thread that cannot be started, room that cannot be had, or a system
// that maps nothing ahead, leaves the pages to the faults of those who
// touch them.
void Prefaulter::start(void* p, std::size_t size) {
    {
        const std::lock_guard<std::mutex> l(lock_);
        if (wanted_ == 0 || size == 0 || !platform::maps_ahead())
            return;
        try {
            threads_.reserve(static_cast<std::size_t>(wanted_));
            while (static_cast<int>(threads_.size()) < wanted_)
                threads_.emplace_back([this] { run(); });
        } catch (const std::exception&) {
        }
        if (threads_.empty())
            return;
        try {
            buffers_.push_back({static_cast<unsigned char*>(p), size});
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    changed_.notify_all();
}

void Prefaulter::stop(const void* p) {
    std::unique_lock<std::mutex> l(lock_);
    const auto b =
        std::find_if(buffers_.begin(), buffers_.end(), [p](const Buffer& e) { return e.p == p; });
    if (b == buffers_.end())
        return;
    b->next = b->size;
    changed_.wait(l, [&] { return b->mapping == 0; });
    buffers_.erase(b);
}

std::size_t Prefaulter::chunks_mapped() const {
    const std::lock_guard<std::mutex> l(lock_);
    return mapped_;
}

std::size_t Prefaulter::buffers_held() const {
    const std::lock_guard<std::mutex> l(lock_);
    return buffers_.size();
}

bool Prefaulter::next_chunk(unsigned char*& at, std::size_t& bytes,
                            std::list<Buffer>::iterator& of) {
    const std::size_t n = buffers_.size();
    for (std::size_t k = 0; k < n; ++k) {
        auto b = std::next(buffers_.begin(), static_cast<std::ptrdiff_t>((turn_ + k) % n));
        if (b->next < b->size) {
            at = b->p + b->next;
            bytes = std::min(chunk, b->size - b->next);
            b->next += bytes;
            ++b->mapping;
            of = b;
            turn_ = (turn_ + k + 1) % n;
            return true;
        }
    }
    return false;
}

// No exception leaves the thread: only the lock could throw one, on a
// fault of the program's own.
void Prefaulter::run() {
    try {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            unsigned char* at = nullptr;
            std::size_t bytes = 0;
            std::list<Buffer>::iterator of;
            changed_.wait(l, [&] { return ending_ || next_chunk(at, bytes, of); });
            if (at == nullptr)  // ending
                return;
            l.unlock();
            platform::map_for_writing(at, bytes);
            l.lock();
            ++mapped_;
            if (--of->mapping == 0)
                changed_.notify_all();
        }
    } catch (...) {
    }
}

}  // namespace ismetles
