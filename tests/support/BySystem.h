// For tables of a rule both systems share: of a value given for each system, the one of the
// system this program is built for. Header only: the Windows suites include it too.
#pragma once

namespace bmr::test {

template <class T>
constexpr T bySystem([[maybe_unused]] T posix, [[maybe_unused]] T windows) {
#ifdef _WIN32
    return windows;
#else
    return posix;
#endif
}

}  // namespace bmr::test
