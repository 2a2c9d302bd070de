// An allocator for objects that come and go by the thousand during a survey (open notes and
// the memory blocks behind their items): freed ones wait on a short list for the next one
// instead of going back to the heap every time.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace sim::store {

template <class T>
struct Recycling {
    using value_type = T;
    static constexpr std::size_t kKept = 16;

    Recycling() = default;
    template <class U>
    Recycling(const Recycling<U>&) {}

    T* allocate(std::size_t n) {
        auto& kept = spare();
        if (n == 1 && !kept.empty()) {
            void* p = kept.back();
            kept.pop_back();
            return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        auto& kept = spare();
        if (n == 1 && kept.size() < kKept) {
            kept.push_back(p);
            return;
        }
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const Recycling<U>&) const {
        return true;
    }

private:
    // Never destroyed: objects still alive at exit come back while statics go.
    static std::vector<void*>& spare() {
        static auto* kept = [] {
            auto* v = new std::vector<void*>();
            v->reserve(kKept);
            return v;
        }();
        return *kept;
    }
};

}  // namespace sim::store
