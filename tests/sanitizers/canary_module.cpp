// A module file with one fault per sanitizer, each behind the creation of a
// plug-in: built like every module (hidden symbols, -z defs, loaded with
// dlopen), so a report proves the sanitizer reaches code a host loads.
// Every creator answers null after its fault.
#include <climits>
#include <cstdlib>
#include <thread>

#include "ulma/factory.h"
#include "ulma_core/registration.h"

namespace {

volatile int sink;

ulma::IMpUnknown* heapOverflow() {
    volatile int length = 4;  // unknown to the compiler, as a block size is
    int* samples = new int[length];
    sink = samples[length];
    delete[] samples;
    return nullptr;
}

void* volatile lost;

ulma::IMpUnknown* leak() {
    lost = std::malloc(64);
    lost = nullptr;
    return nullptr;
}

ulma::IMpUnknown* signedOverflow() {
    volatile int largest = INT_MAX;
    sink = largest + 1;
    return nullptr;
}

int shared;

ulma::IMpUnknown* race() {
    const auto count = [] {
        for (int i = 0; i < 1000; ++i) ++shared;
    };
    std::thread first(count);
    std::thread second(count);
    first.join();
    second.join();
    sink = shared;
    return nullptr;
}

}  // namespace

ULMA_REGISTER_CREATOR(ulma::PLUGIN_SUBTYPE_AUDIO, u"Canary Heap Overflow", heapOverflow);
ULMA_REGISTER_CREATOR(ulma::PLUGIN_SUBTYPE_AUDIO, u"Canary Leak", leak);
ULMA_REGISTER_CREATOR(ulma::PLUGIN_SUBTYPE_AUDIO, u"Canary Signed Overflow", signedOverflow);
ULMA_REGISTER_CREATOR(ulma::PLUGIN_SUBTYPE_AUDIO, u"Canary Race", race);
