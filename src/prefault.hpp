// Maps large zeroed buffers for writing ahead of their first use, on
// threads of its own, so that the faults that zero their pages fall on
// processors the search leaves idle, not on the threads that search. In
// memory that a virtual machine's host has not backed yet, a fault costs
// up to milliseconds a MiB, and a search of a billion lines, whose tables
// are 9 GiB, spent a third of its threads' time there. Only time: a page
// the search reaches first is mapped by its own fault, as it would be
// without this, and a buffer given up stops being mapped, so what a search
// that ends early holds stays near what it touched.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace ismetles {

class Prefaulter {
public:
    Prefaulter() = default;
    Prefaulter(const Prefaulter&) = delete;
    Prefaulter& operator=(const Prefaulter&) = delete;
    // Stops every buffer, and waits for its threads.
    ~Prefaulter();

    // The threads it maps on, started at the next buffer; 0, the default,
    // maps nothing.
    void threads(int count);

    // Starts mapping `size` bytes at `p`, a chunk at a time, in turn with
    // the other buffers being mapped. Where no thread or room can be had,
    // nothing is mapped.
    void start(void* p, std::size_t size);

    // Maps no more of the buffer at `p`, and returns once no thread maps
    // any of it: called before the buffer is given back.
    void stop(const void* p);

    // For tests: the chunks mapped so far, and the buffers not stopped.
    std::size_t chunks_mapped() const;
    std::size_t buffers_held() const;

private:
    struct Buffer {
        unsigned char* p;
        std::size_t size;
        std::size_t next = 0;  // the first byte not handed to a thread
        int mapping = 0;       // threads mapping a chunk of it now
    };

    // The next chunk to map, of the buffers in turn, counted as being
    // mapped; false where none is left. Under the lock.
    bool next_chunk(unsigned char*& at, std::size_t& bytes, std::list<Buffer>::iterator& of);
    void run();

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::list<Buffer> buffers_;  // a thread's buffer stays where it is while it maps
    std::size_t turn_ = 0;       // which buffer gives the next chunk
    std::size_t mapped_ = 0;
    int wanted_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace ismetles
