// The virtual scanner's protocol: see scanner_model.h for what it answers.
#include "virtual/scanner_model.h"

#include "protocol/protocol.h"

#include <algorithm>
#include <array>

namespace tavrin::virt {

namespace {

// The protocol's bytes and offsets come from protocol.h, shared with the
// host; the parsing (scanner_command) and answering below are the model's
// own, so a fault in the host's framing or arithmetic still shows against it.

// The counters the model counts, as the scanner's statistics selectors
// number them.
static_assert(protocol::statistics_selectors[0].type == por_counter &&
              protocol::statistics_selectors[1].type == ink_dots_counter &&
              protocol::statistics_selectors[2].type == forms_counter &&
              protocol::statistics_selectors[3].type == micr_docs_counter &&
              protocol::statistics_selectors[4].type == scan_docs_counter);

// Scan answer layout.
constexpr std::size_t scan_count_at = protocol::scan_answer_offsets::count;
constexpr std::size_t scan_count_high_at = scan_count_at + 1;
constexpr std::size_t scan_code_at = protocol::scan_answer_offsets::code;
constexpr std::size_t scan_byte7_at = protocol::scan_answer_offsets::byte7;
constexpr std::size_t scan_byte8_at = protocol::scan_answer_offsets::byte8;
constexpr std::size_t scan_columns_at = protocol::scan_answer_offsets::columns;
constexpr std::size_t scan_w_at = protocol::scan_answer_offsets::width;
constexpr std::size_t scan_pixels_at = protocol::scan_answer_offsets::column_pixels;
using protocol::frame_overhead; // lead byte, count, ETX
constexpr int bits_per_byte = 8;
// wrong_count: the count's high byte set, so it reads 29 + 256 = 285.
constexpr std::uint8_t spoiled_count_high = 1;
// wrong_length drops this byte, counted from the end: the last one before
// the ETX, which no field uses.
constexpr std::ptrdiff_t dropped_from_end = 2;

// Pixels of one byte; scanner_columns turns blocks of 8 x 8 of them.
constexpr int block_size = geometry::pixels_per_byte;
// Shift of a block's first byte within its 64 bits (the most significant).
constexpr int first_byte_shift = bits_per_byte * (block_size - 1);

// Transposes an 8 x 8 bit matrix held in 64 bits, one row a byte, by three
// exchanges of ever larger squares (the classic "transpose8": bits, pairs,
// nibbles).
std::uint64_t transposed(std::uint64_t x) {
    struct exchange {
        int shift;
        std::uint64_t mask;
    };
    constexpr exchange exchanges[] = {
        {7, 0x00AA00AA00AA00AAull}, {14, 0x0000CCCC0000CCCCull}, {28, 0x00000000F0F0F0F0ull}};
    for (const auto& e : exchanges) {
        const std::uint64_t t = (x ^ (x >> e.shift)) & e.mask;
        x ^= t ^ (t << e.shift);
    }
    return x;
}

void put_big_endian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> bits_per_byte);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void add_to(std::map<int, std::int32_t>& counters, int type, std::int64_t amount) {
    // Counters wrap at 32 bits like the scanner's own.
    auto value = static_cast<std::uint32_t>(counters[type]) + static_cast<std::uint32_t>(amount);
    counters[type] = static_cast<std::int32_t>(value);
}

} // namespace

std::vector<std::uint8_t> scanner_columns(const picture& p, bool back, int bytes_per_column, int columns) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(bytes_per_column, 0)) * std::max(columns, 0), 0);
    const std::size_t row_bytes = static_cast<std::size_t>(p.row_bytes());
    const int sensor_bytes = std::min(bytes_per_column, sensor_rows / block_size);
    const int groups = std::min(p.row_bytes(), (columns + block_size - 1) / block_size);
    // Byte j of a column holds sensor pixels 8j..8j+7, that is upright rows
    // 831 - 8j down to 824 - 8j: one 8 x 8 block of the picture, transposed,
    // gives byte j of eight neighbouring columns.
    for (int k = 0; k < groups; ++k) {
        const int group_columns = std::min({block_size, columns - block_size * k, p.width - block_size * k});
        for (int j = 0; j < sensor_bytes; ++j) {
            // Sensor pixel 8j + i (row 831 - 8j - i) in byte 7 - i of the block,
            // counted from the least significant byte.
            std::uint64_t block = 0;
            for (int i = 0; i < block_size; ++i) {
                int row = sensor_rows - 1 - (block_size * j + i);
                std::uint64_t b = row < p.height ? p.bits[static_cast<std::size_t>(row) * row_bytes + k] : 0;
                block |= b << (first_byte_shift - bits_per_byte * i);
            }
            // Afterwards byte 7 - c holds column 8k + c.
            block = transposed(block);
            for (int c = 0; c < group_columns; ++c) {
                int source = block_size * k + c;
                int x = back ? columns - 1 - source : source;
                out[static_cast<std::size_t>(x) * bytes_per_column + j] =
                    static_cast<std::uint8_t>(block >> (first_byte_shift - bits_per_byte * c));
            }
        }
    }
    return out;
}

scanner_model::scanner_model(scenario s)
    : product_(s.product), open_error_(s.open_error), info_(std::move(s.info)), counters_(std::move(s.counters)),
      status_(s.status), feeder_(s.feeder->copy()), scanner_fault_(s.fault) {}

std::uint16_t scanner_model::product_id() const {
    std::lock_guard lock(mutex_);
    return product_;
}

std::uint8_t scanner_model::image_endpoint_address() const {
    std::lock_guard lock(mutex_);
    return product_ == product_with_image_endpoint ? image_address : response_address;
}

void scanner_model::receive(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (address != command_address || bytes.empty()) return;
    const scanner_command c = parse_command(bytes);
    if (text_expected_) {
        text_expected_ = false;
        if (c.kind == command_kind::not_a_command) {
            print(bytes);
            return;
        }
    }
    run(c);
}

void scanner_model::run(const scanner_command& c) {
    // A new command ends an upload the host did not read to the end.
    if (c.kind != command_kind::not_a_command) drop_image_data();
    switch (c.kind) {
    case command_kind::not_a_command:
    case command_kind::unknown: break;
    case command_kind::reset: reset(); break;
    case command_kind::status_request: queue(response_address, {status_}); break;
    case command_kind::print_prefix: text_expected_ = true; break;
    case command_kind::print_text: print(c.text); break;
    case command_kind::info_query: {
        std::vector<std::uint8_t> payload{c.selector};
        const std::string& text = info_[c.type];
        payload.insert(payload.end(), text.begin(), text.begin() + std::min(text.size(), max_info_text));
        queue_framed(std::move(payload));
        break;
    }
    case command_kind::counter_query: {
        // Least significant byte first.
        auto value = static_cast<std::uint32_t>(counters_[c.type]);
        std::vector<std::uint8_t> bytes(protocol::counter_bytes);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(value);
            value >>= bits_per_byte;
        }
        queue(response_address, std::move(bytes));
        break;
    }
    case command_kind::micr_read: {
        auto d = feeder_->next();
        start_fault(d);
        if (d) add_to(counters_, micr_docs_counter, 1);
        queue_micr_answer(d, protocol::micr_read);
        break;
    }
    case command_kind::micr_and_scan: {
        auto d = feeder_->next();
        start_fault(d);
        if (d) {
            add_to(counters_, micr_docs_counter, 1);
            add_to(counters_, scan_docs_counter, 1);
        }
        awaiting_scan_ = d;
        scanned_ = d;
        queue_micr_answer(d, protocol::micr_scan);
        break;
    }
    case command_kind::scan_after_micr:
        queue_scan_answer(awaiting_scan_);
        awaiting_scan_.reset();
        break;
    case command_kind::scan: {
        auto d = feeder_->next();
        start_fault(d);
        if (d) add_to(counters_, scan_docs_counter, 1);
        scanned_ = d;
        queue_scan_answer(d);
        break;
    }
    case command_kind::upload: upload(c); break;
    }
}

void scanner_model::print(std::span<const std::uint8_t> text) {
    printed_.emplace_back(text.begin(), text.end());
    if (printed_.size() > max_printed_texts) printed_.pop_front();
    add_to(counters_, forms_counter, 1);
    auto inked = std::ranges::count_if(text, [](std::uint8_t c) { return c != ' '; });
    add_to(counters_, ink_dots_counter, inked * ink_dots_per_character);
}

void scanner_model::reset() {
    ++resets_;
    add_to(counters_, por_counter, 1);
    drop_pending();
}

void scanner_model::drop_pending() {
    queues_.clear();
    scanned_.reset();
    awaiting_scan_.reset();
    text_expected_ = false;
    empty_packets_ = false;
    stalled_ = false;
}

void scanner_model::start_fault(const document_ref& d) {
    if (!d) return;
    if (d->fault.kind == device_fault::zero_length_packets) empty_packets_ = true;
    if (d->fault.kind == device_fault::stall) stalled_ = true;
}

bool scanner_model::withheld(const document_ref& d) const {
    return scanner_fault_.kind == device_fault::no_answer || (d && d->fault.kind == device_fault::no_answer);
}

fault_request scanner_model::upload_fault(const document_ref& d) const {
    auto is_upload = [](const fault_request& f) {
        return f.kind == device_fault::upload_stops || f.kind == device_fault::unplug_during_upload;
    };
    if (d && is_upload(d->fault)) return d->fault;
    if (is_upload(scanner_fault_)) return scanner_fault_;
    return {};
}

scanner_model::shared_bytes scanner_model::columns_of(const picture& p, bool back, int bytes_per_column, int columns) {
    auto same = [&](const kept_columns& k) {
        return k.source.shares_with(p.bits) && k.width == p.width && k.height == p.height && k.back == back &&
               k.bytes_per_column == bytes_per_column && k.columns == columns;
    };
    if (auto it = std::ranges::find_if(kept_, same); it != kept_.end()) {
        if (it != kept_.begin()) std::rotate(kept_.begin(), it, it + 1);
        return kept_.front().bytes;
    }
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(scanner_columns(p, back, bytes_per_column, columns));
    // A picture without shared bytes has nothing to be known by again.
    if (p.bits.empty()) return bytes;
    kept_.push_front({p.bits, p.width, p.height, back, bytes_per_column, columns, bytes});
    if (kept_.size() > kept_column_sides) kept_.pop_back();
    return bytes;
}

void scanner_model::upload(const scanner_command& request) {
    const bool front = request.side == upload_side::front;
    const int bytes_per_column = request.column_bytes;
    const int columns = request.columns;
    const auto total = static_cast<std::size_t>(bytes_per_column) * columns;
    if (!scanned_ || total == 0 || total > max_upload_bytes || withheld(scanned_)) return;
    const picture& p = front ? scanned_->front : scanned_->back;
    shared_bytes data = columns_of(p, !front, bytes_per_column, columns);
    std::size_t length = data->size();
    const fault_request fault = upload_fault(scanned_);
    std::size_t unplug_at = SIZE_MAX;
    if (fault.kind == device_fault::upload_stops) {
        length = std::min(length, fault.after_bytes);
    } else if (fault.kind == device_fault::unplug_during_upload && front) {
        if (fault.after_bytes == 0) {
            gone_ = true;
            return;
        }
        unplug_at = fault.after_bytes;
    }
    const std::uint8_t address = product_ == product_with_image_endpoint ? image_address : response_address;
    queue(address, std::move(data), length, true);
    if (!queues_[address].empty() && queues_[address].back().image) queues_[address].back().unplug_at = unplug_at;
}

void scanner_model::queue(std::uint8_t address, std::vector<std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    queue(address, std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)), length, false);
}

void scanner_model::queue(std::uint8_t address, shared_bytes bytes, std::size_t length, bool image) {
    if (length == 0 || scanner_fault_.kind == device_fault::no_answer) return;
    queues_[address].push_back(answer{std::move(bytes), length, 0, image});
}

void scanner_model::queue_framed(std::vector<std::uint8_t> payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + frame_overhead);
    frame.push_back(answer_lead_byte);
    frame.push_back(static_cast<std::uint8_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(answer_etx);
    queue(response_address, std::move(frame));
}

void scanner_model::queue_micr_answer(const document_ref& d, std::uint8_t code) {
    if (withheld(d)) return;
    std::vector<std::uint8_t> payload{code};
    if (!d) {
        payload.push_back(static_cast<std::uint8_t>(empty_feeder_micr_status));
    } else {
        payload.push_back(static_cast<std::uint8_t>(d->micr_status.empty() ? good_micr_status : d->micr_status[0]));
        payload.insert(payload.end(), d->micr.begin(), d->micr.begin() + std::min(d->micr.size(), max_micr_text));
    }
    queue_framed(std::move(payload));
}

void scanner_model::queue_scan_answer(const document_ref& d) {
    if (withheld(d)) return;
    std::vector<std::uint8_t> a(scan_answer_size, 0);
    a.front() = answer_lead_byte;
    a[scan_count_at] = static_cast<std::uint8_t>(scan_answer_size - frame_overhead);
    a[scan_code_at] = d ? good_scan_code : empty_feeder_scan_code;
    a[scan_byte7_at] = scan_answer_byte7;
    a[scan_byte8_at] = scan_answer_byte8;
    put_big_endian(a, scan_columns_at, static_cast<std::uint16_t>(d ? d->front.width : 0));
    put_big_endian(a, scan_w_at, scan_answer_w);
    put_big_endian(a, scan_pixels_at, static_cast<std::uint16_t>(sensor_rows));
    a.back() = answer_etx;
    switch (d ? d->scan_fault : scan_answer_fault::none) {
    case scan_answer_fault::none: break;
    case scan_answer_fault::wrong_length:
        // One unused byte short; the count byte still frames it.
        a.erase(a.end() - dropped_from_end);
        a[scan_count_at] = static_cast<std::uint8_t>(a.size() - frame_overhead);
        break;
    case scan_answer_fault::wrong_count: a[scan_count_high_at] = spoiled_count_high; break;
    case scan_answer_fault::wrong_code: a[scan_code_at] = spoiled_scan_code; break;
    }
    queue(response_address, std::move(a));
}

void scanner_model::drop_image_data() {
    for (auto& [address, answers] : queues_) std::erase_if(answers, [](const answer& a) { return a.image; });
}

std::optional<std::size_t> scanner_model::send(std::uint8_t address, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex_);
    if (gone_) return std::nullopt;
    if (empty_packets_ || scanner_fault_.kind == device_fault::zero_length_packets) return 0;
    auto it = queues_.find(address);
    if (it == queues_.end() || it->second.empty()) return std::nullopt;
    answer& front = it->second.front();
    std::size_t n = std::min(out.size(), front.length - front.taken);
    if (front.unplug_at != SIZE_MAX) n = std::min(n, front.unplug_at - std::min(front.unplug_at, front.taken));
    std::copy_n(front.bytes->begin() + static_cast<std::ptrdiff_t>(front.taken), n, out.begin());
    front.taken += n;
    if (front.taken >= front.unplug_at) gone_ = true;
    if (front.taken == front.length) it->second.pop_front();
    return n;
}

void scanner_model::clear_pending() {
    std::lock_guard lock(mutex_);
    drop_pending();
    gone_ = false;
}

endpoint_condition scanner_model::condition(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    if (gone_) return endpoint_condition::gone;
    const bool in = (address & direction_in) != 0;
    if (in && (stalled_ || scanner_fault_.kind == device_fault::stall)) return endpoint_condition::stalled;
    return endpoint_condition::normal;
}

void scanner_model::queue_stale(std::uint8_t address, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    queue(address, std::move(bytes));
}

std::size_t scanner_model::pending_bytes(std::uint8_t address) const {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(address);
    if (it == queues_.end()) return 0;
    std::size_t total = 0;
    for (const auto& a : it->second) total += a.length - a.taken;
    return total;
}

std::vector<std::string> scanner_model::printed() const {
    std::lock_guard lock(mutex_);
    return {printed_.begin(), printed_.end()};
}

std::int32_t scanner_model::counter(int type) const {
    std::lock_guard lock(mutex_);
    auto it = counters_.find(type);
    return it == counters_.end() ? 0 : it->second;
}

std::size_t scanner_model::documents_left() const {
    std::lock_guard lock(mutex_);
    return feeder_->left();
}

int scanner_model::resets() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

void scanner_model::feed(document d) {
    std::lock_guard lock(mutex_);
    feeder_->feed(std::move(d));
}

} // namespace tavrin::virt
