// The scanner as a USB gadget: FunctionFS endpoints answered by the virtual
// scanner's device model, so that a host on the same machine (dummy_hcd)
// drives it through the kernel's USB core, usbfs and libusb as it would the
// real scanner.
//
//   tavrin-gadget FFS_DIR UDC_FILE UDC_NAME SCENARIO
//
// FFS_DIR is a mounted FunctionFS instance of a configfs gadget whose ids the
// caller has set; UDC_FILE is that gadget's UDC attribute. The program writes
// the descriptors, binds the gadget to UDC_NAME once its endpoints are open,
// prints "gadget: bound", and serves until killed.
//
// How the model's contract maps onto the bus:
// - Each OUT transfer (ended by a short packet) is one receive().
// - Each answer the model hands out is one write on its IN endpoint; an
//   answer of whole packets is followed by a zero-length packet, so that a
//   host read with room to spare ends with the answer, never spans two.
// - Image data (an answer longer than any framed one) goes out in whole
//   packets only: the host never asks for the last part packet of an
//   upload, and left in the controller it could reach the host's first read
//   after the next command, before that command's flush.
// - A new command ends whatever a host left unread on the IN endpoints (the
//   tail of an image upload it never asks for, a zero-length packet after an
//   answer it read exactly): the write in flight is cancelled, as a scanner
//   flushes its FIFOs on a command.
// - A stalled endpoint is halted; a gone device unbinds the gadget from its
//   UDC (the host sees the unplug); an unbind is a power cycle of the model.
// The scanner is a full-speed device (64-byte packets): the host reads image
// pieces of 64-byte multiples, which at high speed would end inside a packet.
#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <endian.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrin;

constexpr std::uint16_t full_speed_packet = 64;
constexpr std::size_t out_buffer_size = 4096;
// Unused OUT endpoints before the scanner's own: dummy_hcd hands out its
// endpoints in list order, and three OUT endpoints first (0x02, 0x07, 0x0C)
// put the real ones on 0x01, 0x81 and 0x86. The host ignores the others.
constexpr int filler_endpoints = 3;
constexpr auto idle_poll = std::chrono::milliseconds(5);

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "gadget: %s: %s\n", what.c_str(), std::strerror(errno));
    std::fflush(stderr);
    _exit(1);
}

void write_all(int fd, const void* data, std::size_t size, const char* what) {
    if (write(fd, data, size) != static_cast<ssize_t>(size)) die(what);
}

#pragma pack(push, 1)
struct endpoint_descriptor_no_audio {
    std::uint8_t bLength;
    std::uint8_t bDescriptorType;
    std::uint8_t bEndpointAddress;
    std::uint8_t bmAttributes;
    std::uint16_t wMaxPacketSize;
    std::uint8_t bInterval;
};
#pragma pack(pop)

std::vector<std::uint8_t> descriptors(bool image_endpoint) {
    const int endpoints = filler_endpoints + (image_endpoint ? 3 : 2);
    std::vector<std::uint8_t> body;
    const usb_interface_descriptor interface {
        USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, static_cast<std::uint8_t>(endpoints), USB_CLASS_VENDOR_SPEC, 0,
            0, 1
    };
    auto put = [&body](const void* p, std::size_t n) {
        body.insert(body.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    };
    put(&interface, sizeof interface);
    // FunctionFS assigns the addresses; the numbers here only tell the
    // endpoints apart and give their directions.
    std::vector<std::uint8_t> addresses;
    addresses.reserve(static_cast<std::size_t>(endpoints));
    for (int i = 0; i < filler_endpoints; ++i) addresses.push_back(static_cast<std::uint8_t>(2 + i));
    addresses.push_back(virt::command_address);
    addresses.push_back(virt::response_address);
    if (image_endpoint) addresses.push_back(virt::image_address);
    for (auto address : addresses) {
        const endpoint_descriptor_no_audio ep{
            USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK, htole16(full_speed_packet), 0};
        put(&ep, sizeof ep);
    }
    usb_functionfs_descs_head_v2 head{};
    head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    head.flags = htole32(FUNCTIONFS_HAS_FS_DESC);
    const std::uint32_t fs_count = htole32(static_cast<std::uint32_t>(1 + endpoints));
    head.length = htole32(static_cast<std::uint32_t>(sizeof head + sizeof fs_count + body.size()));
    std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(&head),
                                  reinterpret_cast<const std::uint8_t*>(&head) + sizeof head);
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&fs_count),
               reinterpret_cast<const std::uint8_t*>(&fs_count) + sizeof fs_count);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<std::uint8_t> strings() {
    const char interface_name[] = "scanner";
    usb_functionfs_strings_head head{};
    head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    head.str_count = htole32(1);
    head.lang_count = htole32(1);
    const std::uint16_t language = htole16(0x0409);
    head.length = htole32(static_cast<std::uint32_t>(sizeof head + sizeof language + sizeof interface_name));
    std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(&head),
                                  reinterpret_cast<const std::uint8_t*>(&head) + sizeof head);
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&language),
               reinterpret_cast<const std::uint8_t*>(&language) + sizeof language);
    out.insert(out.end(), interface_name, interface_name + sizeof interface_name);
    return out;
}

extern "C" void on_cancel(int) {} // only interrupts a blocked endpoint write

class gadget {
public:
    gadget(virt::scanner_model& model, std::string udc_file) : model_(model), udc_file_(std::move(udc_file)) {}

    // One writer per IN endpoint: takes the model's answers and writes them.
    struct writer {
        std::uint8_t address = 0;
        int fd = -1;
        pthread_t thread{};
        bool writing = false; // inside write(2), under the gadget's mutex
    };

    void add_writer(std::uint8_t address, int fd) {
        writers_.push_back(std::make_unique<writer>());
        writers_.back()->address = address;
        writers_.back()->fd = fd;
    }

    void start(int out_fd, int ep0_fd) {
        for (auto& w : writers_) threads_.emplace_back([this, p = w.get()] { serve_in(*p); });
        threads_.emplace_back([this, out_fd] { serve_out(out_fd); });
        threads_.emplace_back([this, ep0_fd] { serve_ep0(ep0_fd); });
    }

    void bind(const std::string& udc) { write_udc(udc + "\n"); }

    void join() {
        for (auto& t : threads_) t.join();
    }

private:
    void write_udc(const std::string& text) {
        const int fd = open(udc_file_.c_str(), O_WRONLY);
        if (fd < 0) die("open " + udc_file_);
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::fprintf(stderr, "gadget: write %s: %s\n", udc_file_.c_str(), std::strerror(errno));
        close(fd);
    }

    void serve_out(int fd) {
        std::vector<std::uint8_t> buffer(out_buffer_size);
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR || errno == ESHUTDOWN || errno == ENODEV || errno == EAGAIN) {
                    std::this_thread::sleep_for(idle_poll);
                    continue;
                }
                die("read OUT endpoint");
            }
            {
                std::lock_guard exchange(exchange_);
                flush_writers();
                model_.receive(virt::command_address,
                               std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            }
            changed_.notify_all();
        }
    }

    // Ends every answer taken from the model before this command on every
    // IN endpoint, so nothing a host left unread reaches the next answer:
    // the generation tells the writers, and one inside write(2) is signalled
    // out of it, again until it is out (a signal sent just before it blocks
    // would be lost).
    void flush_writers() {
        std::unique_lock lock(mutex_);
        ++generation_;
        for (auto& w : writers_) {
            while (w->writing) {
                pthread_kill(w->thread, SIGUSR1);
                flushed_.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
    }

    void serve_in(writer& w) {
        {
            std::lock_guard lock(mutex_);
            w.thread = pthread_self();
        }
        std::vector<std::uint8_t> answer(virt::max_upload_bytes);
        for (;;) {
            switch (model_.condition(w.address)) {
            case virt::endpoint_condition::gone:
                // Gone once the last bytes before the unplug were taken from
                // the model; the unplug waits until the host has read them.
                if (!writing_anywhere()) unplug();
                wait_for_change();
                continue;
            case virt::endpoint_condition::stalled: {
                // A read on an IN endpoint halts it (FunctionFS's way); done
                // again while the stall lasts, as the host may clear it.
                std::uint8_t byte;
                [[maybe_unused]] auto ignored = read(w.fd, &byte, 1);
                wait_for_change();
                continue;
            }
            case virt::endpoint_condition::normal: break;
            }
            std::optional<std::size_t> n;
            std::uint64_t generation = 0;
            {
                // Taken from the model and stamped in one step against a
                // command's flush and receive.
                std::lock_guard exchange(exchange_);
                n = model_.send(w.address, answer);
                std::lock_guard lock(mutex_);
                generation = generation_;
            }
            if (!n) {
                wait_for_change();
                continue;
            }
            send_answer(w, std::span<const std::uint8_t>(answer.data(), *n), generation);
        }
    }

    void send_answer(writer& w, std::span<const std::uint8_t> bytes, std::uint64_t generation) {
        if (bytes.size() > virt::host_answer_room) {
            // Longer than any framed answer: image data. The host reads it in
            // whole packets only, so the last part packet is left out: queued,
            // it would wait in the controller, and a host read after the next
            // command could take it before the command's flush ends it.
            bytes = bytes.first(bytes.size() - bytes.size() % full_speed_packet);
            write_packet(w, bytes, generation);
            return;
        }
        const bool zero_packet_after = !bytes.empty() && bytes.size() % full_speed_packet == 0;
        if (!write_packet(w, bytes, generation)) return;
        if (zero_packet_after) write_packet(w, {}, generation);
    }

    // False when the write was cancelled (a command came since the answer
    // was taken, or an unbind).
    bool write_packet(writer& w, std::span<const std::uint8_t> bytes, std::uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return false;
            w.writing = true;
        }
        const ssize_t written = write(w.fd, bytes.data(), bytes.size());
        const int error = errno;
        {
            std::lock_guard lock(mutex_);
            w.writing = false;
        }
        flushed_.notify_all();
        if (written < 0 && error != EINTR && error != ESHUTDOWN && error != ENODEV && error != ECONNRESET) {
            errno = error;
            die("write IN endpoint");
        }
        return written == static_cast<ssize_t>(bytes.size());
    }

    void wait_for_change() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, idle_poll);
    }

    bool writing_anywhere() {
        std::lock_guard lock(mutex_);
        return std::any_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->writing; });
    }

    // The device is gone: unbind once, until the host side binds it again.
    void unplug() {
        bool expected = true;
        if (bound_.compare_exchange_strong(expected, false)) write_udc("\n");
    }

    void serve_ep0(int fd) {
        std::array<usb_functionfs_event, 4> events{};
        for (;;) {
            const ssize_t n = read(fd, events.data(), sizeof events);
            if (n < 0) {
                if (errno == EINTR) continue;
                die("read ep0");
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof(usb_functionfs_event); ++i) {
                switch (events[i].type) {
                case FUNCTIONFS_ENABLE: bound_ = true; break;
                case FUNCTIONFS_UNBIND:
                    // Unplugged: the scanner loses power.
                    model_.clear_pending();
                    changed_.notify_all();
                    break;
                case FUNCTIONFS_SETUP: {
                    // The scanner answers no request of its own on ep0: the
                    // wrong direction stalls it.
                    std::uint8_t byte = 0;
                    if (events[i].u.setup.bRequestType & USB_DIR_IN) {
                        [[maybe_unused]] auto ignored = read(fd, &byte, 0);
                    } else {
                        [[maybe_unused]] auto ignored = write(fd, &byte, 0);
                    }
                    break;
                }
                default: break;
                }
            }
        }
    }

    virt::scanner_model& model_;
    std::string udc_file_;
    std::vector<std::unique_ptr<writer>> writers_;
    std::vector<std::thread> threads_;
    std::mutex exchange_;          // a command's flush and receive; a writer's send
    std::mutex mutex_;             // the writers' state and the generation
    std::uint64_t generation_ = 0; // commands received
    std::condition_variable changed_;
    std::condition_variable flushed_;
    std::atomic<bool> bound_{false};
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FFS_DIR UDC_FILE UDC_NAME SCENARIO\n", argv[0]);
        return 2;
    }
    const std::string ffs = argv[1];
    std::string why;
    std::optional<virt::scenario> s = virt::load_scenario(argv[4], &why);
    if (!s) {
        std::fprintf(stderr, "gadget: scenario refused: %s\n", why.c_str());
        return 1;
    }
    virt::scanner_model model(*s);
    const bool image_endpoint = model.product_id() == virt::product_with_image_endpoint;

    // A signal without SA_RESTART, so it ends a blocked endpoint write.
    struct sigaction action {};
    action.sa_handler = on_cancel;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);

    const int ep0 = open((ffs + "/ep0").c_str(), O_RDWR);
    if (ep0 < 0) die("open ep0");
    const auto d = descriptors(image_endpoint);
    write_all(ep0, d.data(), d.size(), "write descriptors");
    const auto t = strings();
    write_all(ep0, t.data(), t.size(), "write strings");

    // Endpoint files in descriptor order: the fillers, then 0x01, 0x81, 0x86.
    auto open_ep = [&ffs](int n, int flags) {
        const std::string path = ffs + "/ep" + std::to_string(n);
        const int fd = open(path.c_str(), flags);
        if (fd < 0) die("open " + path);
        return fd;
    };
    const int out_fd = open_ep(filler_endpoints + 1, O_RDONLY);
    gadget g(model, argv[2]);
    g.add_writer(virt::response_address, open_ep(filler_endpoints + 2, O_RDWR));
    if (image_endpoint) g.add_writer(virt::image_address, open_ep(filler_endpoints + 3, O_RDWR));
    g.start(out_fd, ep0);
    g.bind(argv[3]);
    std::printf("gadget: bound 0x%04x\n", model.product_id());
    std::fflush(stdout);
    g.join();
    return 0;
}
