// SPDX-License-Identifier: MIT
// Preloaded into can-utils' canbusload in place of a CAN socket (no vcan device is needed): serves
// the frames of CANBUSLOAD_FRAMES (cansend syntax, separated by spaces) one per statistics
// interval, and shortens that interval to 20 ms, so each of canbusload's lines counts one frame.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <net/if.h>
#include <string>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// Intercepts socket, bind, ioctl, alarm, pselect and read so that canbusload reads frames from a
// list instead of a CAN interface. A PF_CAN socket call parses CANBUSLOAD_FRAMES into the frames
// vector and returns a duplicate of descriptor 2 as the fake socket. bind and ioctl on that
// descriptor succeed without doing anything, and ioctl reports interface index 1. pselect
// alternates between two cases: first it marks the fake descriptor readable so that read hands out
// one frame, then it waits on the real pselect with no descriptors and exits once every frame has
// been served. The shared state is frames, next, served and fakeFd.
struct RawFrame { // the kernel's struct can_frame
    std::uint32_t id;
    std::uint8_t dlc;
    std::uint8_t pad[3];
    std::uint8_t data[8];
};

// Linux's protocol family number for PF_CAN; calls for any other family go straight to the real
// socket.
constexpr int kPfCan = 29;
// Bits of the kernel's can_id that mark extended and remote frames, ORed into id by parse.
constexpr std::uint32_t kExtendedFlag = 0x80000000u;
constexpr std::uint32_t kRemoteFlag = 0x40000000u;

std::vector<RawFrame> frames;
// Index of the frame the next read returns; served records that a readable result was handed out
// since the last real wait.
std::size_t next = 0;
bool served = false;
// Stays -1 until socket creates the fake descriptor; bind, ioctl and read recognise that
// descriptor by this value.
int fakeFd = -1;

// "123#1122", "12345678#11", "123#R", "123#R4": three hex digits standard, eight extended.
RawFrame parse(const std::string &text)
{
    RawFrame f{};
    const auto hash = text.find('#');
    const std::string id = text.substr(0, hash);
    // strtoul stops at the first non-hex character, so a malformed id becomes the value of its
    // leading hex digits.
    f.id = std::uint32_t(std::strtoul(id.c_str(), nullptr, 16));
    // Length alone decides the frame type: eight digits set the extended flag even when the value
    // fits in 11 bits.
    if (id.size() == 8)
        f.id |= kExtendedFlag;
    const std::string rest = text.substr(hash + 1);
    if (!rest.empty() && rest[0] == 'R') {
        f.id |= kRemoteFlag;
        // The number after R is the requested length: "123#R4" gives dlc 4 and no data, and
        // "123#R" gives dlc 0.
        f.dlc = rest.size() > 1 ? std::uint8_t(std::atoi(rest.c_str() + 1)) : 0;
        return f;
    }
    // Two characters make one byte, so "123#1122" gives dlc 2 with data 0x11 0x22; the loop copies
    // at most the eight bytes data holds.
    f.dlc = std::uint8_t(rest.size() / 2);
    for (std::size_t i = 0; i < f.dlc && i < 8; ++i)
        f.data[i] = std::uint8_t(std::strtoul(rest.substr(2 * i, 2).c_str(), nullptr, 16));
    return f;
}

// RTLD_NEXT finds the next definition of name after this library, so each wrapper can fall through
// to the C library's own function.
template<typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int socket(int domain, int type, int protocol)
{
    if (domain != kPfCan)
        return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
    if (const char *spec = std::getenv("CANBUSLOAD_FRAMES")) {
        std::string all(spec);
        std::size_t start = 0;
        while (start < all.size()) {
            const std::size_t end = all.find(' ', start);
            // When no space follows, npos as the length takes the rest of the string; consecutive
            // spaces produce empty pieces, which are skipped.
            const std::string one = all.substr(start, end == std::string::npos ? end : end - start);
            if (!one.empty())
                frames.push_back(parse(one));
            start = end == std::string::npos ? all.size() : end + 1;
        }
    }
    // Duplicating stderr gives a real open descriptor number that the wrappers can recognise by
    // value.
    fakeFd = dup(2);
    return fakeFd;
}

int bind(int fd, const sockaddr *address, socklen_t length)
{
    if (fd == fakeFd)
        return 0;
    return real<int (*)(int, const sockaddr *, socklen_t)>("bind")(fd, address, length);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    // Fetches the third argument as a pointer whatever the request is; on the fake descriptor it
    // is written through as an ifreq.
    void *argument = va_arg(args, void *);
    va_end(args);
    if (fd == fakeFd) {
        static_cast<ifreq *>(argument)->ifr_ifindex = 1;
        return 0;
    }
    return real<int (*)(int, unsigned long, void *)>("ioctl")(fd, request, argument);
}

// Ignores the requested seconds and arms a one-shot 20 ms real timer instead, so SIGALRM comes
// after 20 ms; it_interval stays zero.
unsigned alarm(unsigned)
{
    itimerval interval{};
    interval.it_value.tv_usec = 20'000;
    setitimer(ITIMER_REAL, &interval, nullptr);
    return 0;
}

int pselect(int count, fd_set *readable, fd_set *writable, fd_set *errors, const timespec *timeout,
            const sigset_t *mask)
{
    // First call of a cycle: report only the fake descriptor as readable, without waiting, so that
    // the caller reads exactly one frame.
    if (!served && next < frames.size()) {
        served = true;
        FD_ZERO(readable);
        FD_SET(fakeFd, readable);
        return 1;
    }
    (void)count;
    (void)writable;
    (void)errors;
    // Second call: wait with no descriptors, only for the timeout or a signal such as the timer's
    // SIGALRM, so no other frame falls into this interval.
    const int result =
        real<int (*)(int, fd_set *, fd_set *, fd_set *, const timespec *, const sigset_t *)>(
            "pselect")(0, nullptr, nullptr, nullptr, timeout, mask);
    // Re-arms the readable report for the next cycle; once the last frame has been read and its
    // interval has passed, the process exits with status 0.
    served = false;
    if (next >= frames.size())
        std::exit(0);
    return result;
}

ssize_t read(int fd, void *buffer, size_t count)
{
    if (fd != fakeFd)
        return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
    if (next >= frames.size()) {
        // With no frames left, read reports EAGAIN, as an empty non-blocking socket does.
        errno = EAGAIN;
        return -1;
    }
    // Always copies one whole RawFrame of 16 bytes (4 + 1 + 3 + 8), the layout of struct
    // can_frame.
    std::memcpy(buffer, &frames[next++], sizeof(RawFrame));
    return sizeof(RawFrame);
}
}
