// The command transport over a scripted scanner: the answer frame rule, exact
// byte reads, the drain and USB errors, all on simulated time.
#include "fixture.h"
#include "usb/frame.h"
#include "usb/transport.h"

#include <array>
#include <numeric>
#include <utility>

namespace tavrin::testing {
namespace {

using bytes = std::vector<std::uint8_t>;
using usb::transfer_outcome;

bytes framed(std::size_t payload, std::uint8_t count_byte) {
    bytes b(payload + 3, 0x41);
    b[0] = 0x02;
    b[1] = count_byte;
    b.back() = usb::etx;
    return b;
}

// The framing's three states over what is held, what has arrived in all and
// the room the answer must end within.
struct frame_case {
    const char* name;
    bytes held;
    std::size_t arrived;
    std::size_t room;
    usb::frame_state state;
};

TEST(AnswerFrame, CompleteNeedMoreOrInvalidByCountLengthEtxAndRoom) {
    using enum usb::frame_state;
    bytes with_trailing = framed(37, 37);
    with_trailing.push_back(0x00);
    bytes no_etx = framed(5, 5);
    no_etx.back() = 0;
    // Bytes after the ETX up to the room's last byte still only need more.
    bytes trailing_to_the_room = framed(37, 37);
    trailing_to_the_room.resize(256, 0x41);
    const frame_case cases[] = {
        {"40 bytes, N=37", framed(37, 37), 40, 256, complete},
        {"40 bytes, N=36", framed(37, 36), 40, 256, need_more},
        {"N=0 never completes", {0x02, 0x00, 0x03}, 3, 256, need_more},
        {"no ETX", no_etx, 8, 256, need_more},
        {"trailing byte after ETX", with_trailing, 41, 256, need_more},
        {"empty", {}, 0, 256, need_more},
        {"N=253 fills the room exactly", framed(253, 253), 256, 256, complete},
        {"trailing bytes to the room's end", trailing_to_the_room, 256, 256, need_more},
        {"one byte past the room", trailing_to_the_room, 257, 256, invalid},
        {"past the room though what is held is whole", framed(37, 37), 297, 256, invalid},
        {"arrived beyond what is held", framed(37, 37), 41, 256, need_more},
        {"a count past any buffer", {}, SIZE_MAX, 256, invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usb::check_answer(c.held, c.arrived, c.room), c.state) << c.name;
        // An answer held whole, without a room, is judged on its bytes alone.
        if (c.arrived == c.held.size() && c.state != invalid) {
            EXPECT_EQ(usb::check_answer(c.held), c.state) << c.name;
        }
    }
}

class Transport : public library_test {};

TEST_F(Transport, AnswerSplitOverThreeTransfersCompletesAfterTheThird) {
    auto model = open_scripted();
    bytes answer = framed(137, 137);
    model->queue(0x81, bytes(answer.begin(), answer.begin() + 64));
    model->queue(0x81, bytes(answer.begin() + 64, answer.begin() + 128));
    model->queue(0x81, bytes(answer.begin() + 128, answer.end()));
    std::array<std::uint8_t, 256> buffer{};
    std::size_t received = 0;
    ASSERT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 1);
    EXPECT_EQ(received, 140u);
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), buffer.begin()));
    auto log = bus->transfers();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& t : log) EXPECT_EQ(t.requested, 64u);
}

TEST_F(Transport, IncompleteAnswersWaitForOneTimeoutThenFailKeepingTheBytes) {
    bytes trailing = framed(10, 10);
    trailing.push_back(0x55);
    for (const bytes& answer : {framed(37, 36), bytes{0x02, 0x00, 0x03}, trailing}) {
        auto model = open_scripted();
        model->queue(0x81, answer);
        std::array<std::uint8_t, 256> buffer{};
        std::size_t received = 0;
        auto t0 = bus->now_ms();
        EXPECT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 0);
        EXPECT_EQ(received, answer.size());
        EXPECT_EQ(bus->now_ms() - t0, 10000);
    }
}

// The read goes on until a packet would not fit; that packet is not stored.
// Bytes after an answer's ETX do not end it sooner: they too only need more.
TEST_F(Transport, AnswerThatCannotFit256BytesFailsWithoutOverflow) {
    bytes announces_257(320, 0x41); // byte 1: 254 payload bytes, 257 in all
    announces_257[1] = 254;
    bytes trailing = framed(37, 37); // whole after 40 bytes, then more
    trailing.resize(320, 0x41);
    for (const bytes& big : {announces_257, trailing}) {
        auto model = open_scripted();
        for (int i = 0; i < 5; ++i) model->queue(0x81, bytes(big.begin() + i * 64, big.begin() + (i + 1) * 64));
        struct guarded {
            std::array<std::uint8_t, 256> buffer{};
            std::array<std::uint8_t, 64> guard{};
        } g;
        g.guard.fill(0xA5);
        std::size_t received = 0;
        const auto t0 = bus->now_ms();
        EXPECT_EQ(usb::read_response(endpoints(), g.buffer, received, 10000), 0);
        EXPECT_LE(received, 256u);
        for (auto b : g.guard) ASSERT_EQ(b, 0xA5);
        EXPECT_EQ(received, 256u);
        EXPECT_TRUE(std::equal(g.buffer.begin(), g.buffer.end(), big.begin()));
        EXPECT_EQ(bus->transfers().size(), 5u);
        EXPECT_EQ(bus->now_ms(), t0) << "no waiting for the deadline";
    }

    // A count already past the buffer: one transfer, then the read fails
    // and leaves the count and the buffer as they were.
    auto model = open_scripted();
    model->queue(0x81, framed(37, 37));
    std::array<std::uint8_t, 256> buffer{};
    std::size_t received = 300;
    EXPECT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 0);
    EXPECT_EQ(received, 300u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(bus->transfers().size(), 1u);
}

TEST_F(Transport, ByteReadsAskForWhatIsMissingAndDeliverExactlyTheCount) {
    auto model = open_scripted();
    model->queue(0x81, {1, 2});
    model->queue(0x81, {3, 4});
    std::array<std::uint8_t, 4096> buffer{};
    std::size_t received = 0;
    ASSERT_EQ(usb::read_response_bytes(endpoints(), buffer, 4, received, 10000), 1);
    EXPECT_EQ(received, 4u);
    auto log = bus->transfers();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].requested, 4u);
    EXPECT_EQ(log[1].requested, 2u);
    EXPECT_EQ((bytes(buffer.begin(), buffer.begin() + 4)), (bytes{1, 2, 3, 4}));

    // More pending than wanted: exactly 4096, from the image endpoint.
    model->queue(0x86, bytes(5000, 0x77));
    bus->clear_transfers();
    ASSERT_EQ(usb::read_image_bytes(endpoints(), buffer, 4096, received, 10000), 1);
    EXPECT_EQ(received, 4096u);
    ASSERT_EQ(bus->transfers().size(), 1u);
    EXPECT_EQ(bus->transfers()[0].address, 0x86);
    EXPECT_EQ(model->pending(0x86), 5000u - 4096u);
}

TEST_F(Transport, DrainConsumesStaleInputThenWaitsOneSecondPerEndpoint) {
    auto model = open_scripted();
    model->queue(0x81, bytes(10, 0xEE));
    auto t0 = bus->now_ms();
    usb::drain_input(endpoints());
    EXPECT_EQ(bus->now_ms() - t0, 2000);
    EXPECT_EQ(model->pending(0x81), 0u);
    auto log = bus->transfers();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].data.size(), 10u);
    EXPECT_EQ(log[1].outcome, transfer_outcome::timed_out);
    EXPECT_EQ(log[1].timeout_ms, 1000);
    EXPECT_EQ(log[2].address, 0x86);
}

// IN transfers that keep completing with nothing (zero-length packets):
// each read fails at its own deadline, as a timeout does, having waited
// exactly its timeout in all, and drain_input ends after its two seconds.
TEST_F(Transport, EveryReadEndsAtItsDeadlineWhileTransfersKeepCompleting) {
    auto model = open_scripted();
    auto is_in = [](const virt::transfer_record& t) { return (t.address & 0x80) != 0; };
    bus->set_fault_hook([=](const virt::transfer_record& t, std::size_t) {
        virt::transfer_fault f;
        if (is_in(t)) f.kind = virt::fault_kind::replace; // nothing in place of the answer
        return f;
    });
    std::array<std::uint8_t, 256> answer{};
    std::array<std::uint8_t, 4096> buffer{};
    std::size_t received = 0;
    auto t0 = bus->now_ms();
    EXPECT_EQ(usb::read_response(endpoints(), answer, received, 10000), 0);
    EXPECT_EQ(bus->now_ms() - t0, 10000);
    EXPECT_EQ(received, 0u);
    t0 = bus->now_ms();
    EXPECT_EQ(usb::read_response_bytes(endpoints(), buffer, 4, received, 1000), 0);
    EXPECT_EQ(bus->now_ms() - t0, 1000);
    t0 = bus->now_ms();
    EXPECT_EQ(usb::read_image_bytes(endpoints(), buffer, 4096, received, 10000), 0);
    EXPECT_EQ(bus->now_ms() - t0, 10000);
    t0 = bus->now_ms();
    usb::drain_input(endpoints());
    EXPECT_EQ(bus->now_ms() - t0, 2000);
}

// The same device behind the exports: Init_Scanner, the queries and every
// document command return, each within its timeouts.
TEST_F(Transport, ExportsReturnOnADeviceThatAnswersOnlyZeroLengthPackets) {
    auto model = std::make_shared<scripted_model>();
    bus->set_devices(usb::interface_class::primary, {scanner_like(0x2401, model)});
    bus->set_fault_hook([](const virt::transfer_record& t, std::size_t) {
        virt::transfer_fault f;
        if ((t.address & 0x80) != 0) f.kind = virt::fault_kind::replace;
        return f;
    });
    auto t0 = bus->now_ms();
    EXPECT_EQ(Init_Scanner(nullptr), 1);
    EXPECT_EQ(bus->now_ms() - t0, 2000);
    char text[257];
    std::int32_t value = 0;
    EXPECT_EQ(Get_Scanner_Info(0, text), 0);
    EXPECT_EQ(Get_Scanner_Statistics(16, &value), 0);
    EXPECT_EQ(Get_Scanner_Status(0, &value), 0);
    ASSERT_EQ(Set_Validation("AB"), 1);
    for (const std::int32_t command : {2, 4, 6, 7}) {
        Scan_Results r{};
        t0 = bus->now_ms();
        EXPECT_EQ(Scanner_Cmd(command, 0, &r), 0) << command;
        EXPECT_EQ(bus->now_ms() - t0, 10000) << command << ": one answer's timeout";
    }
}

// A USB error ends the operation at once, like a timeout: counting it as a
// completed transfer would report failures as success and spin on an
// unplugged scanner.
TEST_F(Transport, UsbErrorsAndUnplugFailTheOperationAtOnce) {
    const virt::fault_kind kinds[] = {virt::fault_kind::fail, virt::fault_kind::vanish};
    for (auto kind : kinds) {
        bus->set_fault_hook({});
        auto model = open_scripted();
        bytes answer = framed(137, 137);
        model->queue(0x81, bytes(answer.begin(), answer.begin() + 64));
        model->queue(0x81, bytes(answer.begin() + 64, answer.end()));
        bus->set_fault_hook(fault_at(1, kind));
        std::array<std::uint8_t, 256> buffer{};
        std::size_t received = 0;
        auto t0 = bus->now_ms();
        EXPECT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 0);
        EXPECT_EQ(received, 64u);
        EXPECT_EQ(bus->now_ms(), t0) << "no waiting after a USB error";
        if (kind != virt::fault_kind::vanish) continue;
        // Unplugged: every later operation fails at once.
        const std::uint8_t cmd[] = {0x1B, 0x03, 0x05};
        EXPECT_EQ(usb::send_command(endpoints(), cmd, 10000), 0);
        std::size_t got = 0;
        EXPECT_EQ(usb::read_response_bytes(endpoints(), buffer, 4, got, 10000), 0);
        EXPECT_EQ(bus->now_ms(), t0);
    }
}

// A split answer still completes; bytes after the ETX (a long transfer)
// make it incomplete until the next transfer times out.
TEST_F(Transport, SplitAndLongTransfers) {
    auto model = open_scripted();
    bytes answer = framed(37, 37);
    model->queue(0x81, answer);
    bus->set_fault_hook([](const virt::transfer_record&, std::size_t) {
        virt::transfer_fault f = fault(virt::fault_kind::split);
        f.bytes = 7;
        return f;
    });
    std::array<std::uint8_t, 256> buffer{};
    std::size_t received = 0;
    ASSERT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 1);
    EXPECT_EQ(received, answer.size());
    EXPECT_EQ(bus->transfers().size(), 6u) << "40 bytes in pieces of 7";

    model->queue(0x81, answer);
    auto first = std::make_shared<bool>(true);
    bus->set_fault_hook([first](const virt::transfer_record&, std::size_t) {
        virt::transfer_fault f;
        if (std::exchange(*first, false)) {
            f = fault(virt::fault_kind::come_long);
            f.data = {0x55, 0x66};
        }
        return f;
    });
    received = 0;
    EXPECT_EQ(usb::read_response(endpoints(), buffer, received, 10000), 0);
    EXPECT_EQ(received, answer.size() + 2);
    EXPECT_EQ(buffer[answer.size()], 0x55);
}

TEST_F(Transport, SendTakenOnlyInPartFails) {
    auto model = open_scripted();
    bus->set_fault_hook([](const virt::transfer_record&, std::size_t) {
        virt::transfer_fault f = fault(virt::fault_kind::come_short);
        f.bytes = 2;
        return f;
    });
    const std::uint8_t cmd[] = {0x1B, 0x03, 0x41, 0x42};
    EXPECT_EQ(usb::send_command(endpoints(), cmd, 1000), 0);
}

TEST_F(Transport, SendThatIsNotTakenTimesOutAndTheNextOneWorks) {
    auto model = open_scripted();
    bus->set_fault_hook(fault_at(0, virt::fault_kind::time_out));
    const std::uint8_t cmd[] = {0x1B, 0x03, 0x05};
    auto t0 = bus->now_ms();
    EXPECT_EQ(usb::send_command(endpoints(), cmd, 1000), 0);
    EXPECT_EQ(bus->now_ms() - t0, 1000);
    EXPECT_EQ(usb::send_command(endpoints(), cmd, 1000), 1);
    ASSERT_EQ(model->received().size(), 1u);
    EXPECT_EQ(model->received()[0], (bytes{0x1B, 0x03, 0x05}));
}

TEST_F(Transport, NothingIsTouchedWithNoScannerOpen) {
    auto model = std::make_shared<scripted_model>();
    bus->set_devices(usb::interface_class::primary, {scanner_like(0x2401, model)});
    std::array<std::uint8_t, 4096> buffer{};
    std::array<std::uint8_t, 256> answer{};
    std::size_t received = 0;
    const std::uint8_t cmd[] = {0x1B, 0x03, 0x05};
    EXPECT_EQ(usb::send_command(endpoints(), cmd, 1000), 0);
    EXPECT_EQ(usb::read_response(endpoints(), answer, received, 1000), 0);
    EXPECT_EQ(usb::read_response_bytes(endpoints(), buffer, 4, received, 1000), 0);
    EXPECT_EQ(usb::read_image_bytes(endpoints(), buffer, 4, received, 1000), 0);
    usb::drain_input(endpoints());
    EXPECT_EQ(Reset_Scanner(), 0);
    EXPECT_TRUE(bus->transfers().empty());
    EXPECT_EQ(bus->now_ms(), 0);
}

TEST_F(Transport, ResetSendsItsThreeBytesAndDrains) {
    auto model = open_scripted();
    model->queue(0x81, {9, 9, 9});
    auto t0 = bus->now_ms();
    EXPECT_EQ(Reset_Scanner(), 1);
    ASSERT_EQ(model->received().size(), 1u);
    EXPECT_EQ(model->received()[0], (bytes{0x18, 0x00, 0x00}));
    EXPECT_EQ(model->pending(0x81), 0u);
    EXPECT_EQ(bus->now_ms() - t0, 2000);

    bus->set_fault_hook([](const virt::transfer_record& t, std::size_t) {
        return t.address == 0x01 ? fault(virt::fault_kind::time_out) : virt::transfer_fault{};
    });
    EXPECT_EQ(Reset_Scanner(), 0);
}

} // namespace
} // namespace tavrin::testing
