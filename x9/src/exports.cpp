// The C interface: every export catches what the C++ inside may throw and
// turns it into a result.
#include "tavrin_x9.h"

#include "profile.h"
#include "reader.h"
#include "writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

struct Tavrin_X9_Writer {
    tavrin::x9::profile profile;
    std::vector<tavrin::x9::item_data> items;
};

struct Tavrin_X9_Report {
    tavrin::x9::check_result result;
};

namespace {

void put_text(char* out, std::size_t size, const std::string& text) {
    if (out == nullptr || size == 0) return;
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Reads the whole file; the reader keeps it while the report lives.
bool read_whole_file(const char* path, std::vector<std::uint8_t>& bytes, std::string& error) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string(path) + " is not a regular file";
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read ") + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break; // it shrank while being read: check what is there
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return true;
}

} // namespace

extern "C" {

Tavrin_X9_Writer* Tavrin_X9_Writer_Open(const char* profile_json, char* error, size_t error_size) {
    if (profile_json == nullptr) {
        put_text(error, error_size, "no profile");
        return nullptr;
    }
    try {
        std::string why;
        auto p = tavrin::x9::parse_profile(profile_json, std::time(nullptr), why);
        if (!p) {
            put_text(error, error_size, why);
            return nullptr;
        }
        auto* w = new Tavrin_X9_Writer{std::move(*p), {}};
        put_text(error, error_size, "");
        return w;
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "out of memory");
    } catch (...) {
        put_text(error, error_size, "internal error");
    }
    return nullptr;
}

int Tavrin_X9_Writer_Add_Item(Tavrin_X9_Writer* writer, const Tavrin_X9_Item* item, char* error, size_t error_size) {
    if (writer == nullptr || item == nullptr) return TAVRIN_X9_BAD_ARGUMENT;
    try {
        tavrin::x9::item_data data;
        const std::string why = tavrin::x9::take_item(*item, data);
        put_text(error, error_size, why);
        if (!why.empty()) return TAVRIN_X9_ITEM_REFUSED;
        if (writer->profile.first_item_sequence + writer->items.size() > tavrin::x9::max_item_sequence) {
            put_text(error, error_size, "item sequence numbers would pass 15 digits");
            return TAVRIN_X9_ITEM_REFUSED;
        }
        writer->items.push_back(std::move(data));
        return TAVRIN_X9_OK;
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "out of memory");
        return TAVRIN_X9_OUT_OF_MEMORY;
    } catch (...) {
        put_text(error, error_size, "internal error");
        return TAVRIN_X9_OUT_OF_MEMORY;
    }
}

size_t Tavrin_X9_Writer_Item_Count(const Tavrin_X9_Writer* writer) {
    return writer == nullptr ? 0 : writer->items.size();
}

int Tavrin_X9_Writer_Write(Tavrin_X9_Writer* writer, const char* path, char* error, size_t error_size) {
    if (writer == nullptr || path == nullptr || *path == '\0') return TAVRIN_X9_BAD_ARGUMENT;
    if (writer->items.empty()) {
        put_text(error, error_size, "no items to write");
        return TAVRIN_X9_NO_ITEMS;
    }
    try {
        std::string why;
        const auto bytes = tavrin::x9::build_file(writer->profile, writer->items, why);
        if (bytes.empty()) {
            put_text(error, error_size, why);
            return TAVRIN_X9_TOO_LARGE;
        }
        if (!tavrin::x9::write_file_atomically(path, bytes, why)) {
            put_text(error, error_size, why);
            return TAVRIN_X9_FILE_FAILED;
        }
        put_text(error, error_size, "");
        return TAVRIN_X9_OK;
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "out of memory");
    } catch (...) {
        put_text(error, error_size, "internal error");
    }
    return TAVRIN_X9_OUT_OF_MEMORY;
}

void Tavrin_X9_Writer_Free(Tavrin_X9_Writer* writer) { delete writer; }

Tavrin_X9_Report* Tavrin_X9_Check_File(const char* path, char* error, size_t error_size) {
    if (path == nullptr) {
        put_text(error, error_size, "no file name");
        return nullptr;
    }
    try {
        std::vector<std::uint8_t> bytes;
        std::string why;
        if (!read_whole_file(path, bytes, why)) {
            put_text(error, error_size, why);
            return nullptr;
        }
        auto* r = new Tavrin_X9_Report{tavrin::x9::check_bytes(std::move(bytes))};
        put_text(error, error_size, "");
        return r;
    } catch (const std::bad_alloc&) {
        put_text(error, error_size, "out of memory");
    } catch (...) {
        put_text(error, error_size, "internal error");
    }
    return nullptr;
}

Tavrin_X9_Report* Tavrin_X9_Check_Bytes(const unsigned char* data, size_t size) {
    if (data == nullptr && size > 0) return nullptr;
    try {
        return new Tavrin_X9_Report{tavrin::x9::check_bytes(std::vector<std::uint8_t>(data, data + size))};
    } catch (...) {
        return nullptr;
    }
}

int Tavrin_X9_Report_Summary(const Tavrin_X9_Report* report, Tavrin_X9_Summary* summary) {
    if (report == nullptr || summary == nullptr) return TAVRIN_X9_BAD_ARGUMENT;
    const auto& s = report->result.summary;
    *summary = Tavrin_X9_Summary{};
    summary->errors = s.errors;
    summary->warnings = s.warnings;
    summary->records = s.records;
    summary->cash_letters = s.cash_letters;
    summary->bundles = s.bundles;
    summary->items = s.items;
    summary->images = s.images;
    summary->total_cents = s.total_cents;
    summary->encoding = !s.encoding_known                       ? TAVRIN_X9_ENCODING_UNKNOWN
                        : s.enc == tavrin::x9::encoding::ebcdic ? TAVRIN_X9_ENCODING_EBCDIC
                                                                : TAVRIN_X9_ENCODING_ASCII;
    summary->length_prefixed = s.length_prefixed ? 1 : 0;
    return TAVRIN_X9_OK;
}

size_t Tavrin_X9_Report_Finding_Count(const Tavrin_X9_Report* report) {
    return report == nullptr ? 0 : report->result.findings.size();
}

int Tavrin_X9_Report_Finding(const Tavrin_X9_Report* report, size_t index, Tavrin_X9_Finding* finding) {
    if (report == nullptr || finding == nullptr || index >= report->result.findings.size())
        return TAVRIN_X9_BAD_ARGUMENT;
    const auto& f = report->result.findings[index];
    finding->severity = static_cast<int>(f.level);
    finding->record_index = f.record_index;
    finding->offset = f.offset;
    finding->record_type = f.record_type;
    finding->field = f.field.c_str();
    finding->message = f.message.c_str();
    return TAVRIN_X9_OK;
}

size_t Tavrin_X9_Report_Item_Count(const Tavrin_X9_Report* report) {
    return report == nullptr ? 0 : report->result.items.size();
}

int Tavrin_X9_Report_Item(const Tavrin_X9_Report* report, size_t index, Tavrin_X9_Read_Item* item) {
    if (report == nullptr || item == nullptr || index >= report->result.items.size()) return TAVRIN_X9_BAD_ARGUMENT;
    const auto& it = report->result.items[index];
    const auto* bytes = report->result.bytes.data();
    item->record_index = it.record_index;
    item->cash_letter = it.cash_letter;
    item->bundle = it.bundle;
    item->routing = it.routing.c_str();
    item->on_us = it.on_us.c_str();
    item->aux_on_us = it.aux_on_us.c_str();
    item->epc = it.epc.c_str();
    item->sequence = it.sequence.c_str();
    item->amount_cents = it.amount_cents;
    item->micr_valid = it.micr_valid;
    item->front = it.front.present ? bytes + it.front.offset : nullptr;
    item->front_size = it.front.present ? it.front.size : 0;
    item->back = it.back.present ? bytes + it.back.offset : nullptr;
    item->back_size = it.back.present ? it.back.size : 0;
    return TAVRIN_X9_OK;
}

void Tavrin_X9_Report_Free(Tavrin_X9_Report* report) { delete report; }

const char* Tavrin_X9_Version(void) { return TAVRIN_X9_VERSION_TEXT; }

} // extern "C"
