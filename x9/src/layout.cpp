#include "layout.h"

#include <array>
#include <cstring>

namespace tavrin::x9 {

namespace {

using enum field_type;
constexpr bool M = true;
constexpr bool C = false;
constexpr value_rule none = value_rule::none;
constexpr value_rule date = value_rule::date;
constexpr value_rule time = value_rule::time;
constexpr value_rule rtn = value_rule::routing;
constexpr value_rule ece = value_rule::ece_routing;

constexpr const char* zero_to_two = "012";
constexpr const char* correction_codes = "01234";
constexpr const char* conversion_codes = "012345678";

constexpr field_spec file_header[] = {
    {2, 3, 2, n, M, "Standard Level", "03 30 35", none},
    {3, 5, 1, a, M, "Test File Indicator", "TP", none},
    {4, 6, 9, n, M, "Immediate Destination Routing Number", nullptr, rtn},
    {5, 15, 9, n, M, "Immediate Origin Routing Number", nullptr, ece},
    {6, 24, 8, n, M, "File Creation Date", nullptr, date},
    {7, 32, 4, n, M, "File Creation Time", nullptr, time},
    {8, 36, 1, a, M, "Resend Indicator", "YN", none},
    {9, 37, 18, ans, C, "Immediate Destination Name", nullptr, none},
    {10, 55, 18, ans, C, "Immediate Origin Name", nullptr, none},
    {11, 73, 1, an, C, "File ID Modifier", nullptr, none},
    {12, 74, 2, a, C, "Country Code", nullptr, none},
    {13, 76, 4, ans, C, "User Field", nullptr, none},
    {14, 80, 1, an, C, "Companion Document Indicator", nullptr, none},
};

constexpr field_spec cash_letter_header[] = {
    {2, 3, 2, n, M, "Collection Type Indicator", "00 01 02 03 04 05 06 20 99", none},
    {3, 5, 9, n, M, "Destination Routing Number", nullptr, rtn},
    {4, 14, 9, n, M, "ECE Institution Routing Number", nullptr, ece},
    {5, 23, 8, n, M, "Cash Letter Business Date", nullptr, date},
    {6, 31, 8, n, M, "Cash Letter Creation Date", nullptr, date},
    {7, 39, 4, n, M, "Cash Letter Creation Time", nullptr, time},
    {8, 43, 1, a, M, "Cash Letter Record Type Indicator", "NEIF", none},
    {9, 44, 1, an, C, "Cash Letter Documentation Type Indicator", "ABCDEFGHIJKLMZ", none},
    {10, 45, 8, an, M, "Cash Letter ID", nullptr, none},
    {11, 53, 14, ans, C, "Originator Contact Name", nullptr, none},
    {12, 67, 10, n, C, "Originator Contact Phone Number", nullptr, none},
    {13, 77, 1, an, C, "Fed Work Type", nullptr, none},
    // Mandatory, but blank is its forward-presentment value.
    {14, 78, 1, a, C, "Returns Indicator", "ERJN", none},
    {15, 79, 1, ans, C, "User Field", nullptr, none},
    {16, 80, 1, b, M, "Reserved", nullptr, none},
};

constexpr field_spec bundle_header[] = {
    {2, 3, 2, n, M, "Collection Type Indicator", "00 01 02 03 04 05 06", none},
    {3, 5, 9, n, M, "Destination Routing Number", nullptr, rtn},
    {4, 14, 9, n, M, "ECE Institution Routing Number", nullptr, ece},
    {5, 23, 8, n, M, "Bundle Business Date", nullptr, date},
    {6, 31, 8, n, M, "Bundle Creation Date", nullptr, date},
    {7, 39, 10, an, C, "Bundle ID", nullptr, none},
    {8, 49, 4, nb, C, "Bundle Sequence Number", nullptr, none},
    {9, 53, 2, an, C, "Cycle Number", nullptr, none},
    {10, 55, 9, b, C, "Reserved (Return Location Routing Number)", nullptr, value_rule::reserved_routing},
    {11, 64, 5, ans, C, "User Field", nullptr, none},
    {12, 69, 12, b, M, "Reserved", nullptr, none},
};

constexpr field_spec check_detail[] = {
    {2, 3, 15, nbsm, C, "Auxiliary On-Us", nullptr, none},
    {3, 18, 1, ns, C, "External Processing Code", nullptr, none},
    {4, 19, 8, n, M, "Payor Bank Routing Number", nullptr, none},
    {5, 27, 1, n, M, "Payor Bank Routing Number Check Digit", nullptr, none},
    {6, 28, 20, nbsmos, C, "On-Us", nullptr, none},
    {7, 48, 10, n, M, "Item Amount", nullptr, none},
    {8, 58, 15, nb, M, "ECE Institution Item Sequence Number", nullptr, none},
    {9, 73, 1, an, C, "Documentation Type Indicator", "ABCDEFGHIJKLM", none},
    {10, 74, 1, an, C, "Return Acceptance Indicator", "0123456789ABCDEF", none},
    {11, 75, 1, n, C, "MICR Valid Indicator", "1234", none},
    {12, 76, 1, a, M, "BOFD Indicator", "YNU", none},
    {13, 77, 2, n, M, "Check Detail Record Addendum Count", nullptr, none},
    {14, 79, 1, n, C, "Correction Indicator", correction_codes, none},
    {15, 80, 1, an, C, "Archive Type Indicator", "ABCDEFGHI", none},
};

constexpr field_spec addendum_a[] = {
    {2, 3, 1, n, M, "Addendum A Record Number", "123456789", none},
    {3, 4, 9, n, M, "Return Location Routing Number", nullptr, rtn},
    {4, 13, 8, n, M, "BOFD / Endorsement Date", nullptr, date},
    {5, 21, 15, nb, C, "BOFD Item Sequence Number", nullptr, none},
    {6, 36, 18, ans, C, "Deposit Account Number at BOFD", nullptr, none},
    {7, 54, 5, ans, C, "BOFD Deposit Branch", nullptr, none},
    {8, 59, 15, ans, C, "Payee Name", nullptr, none},
    {9, 74, 1, a, M, "Truncation Indicator", "YN", none},
    {10, 75, 1, an, C, "BOFD Conversion Indicator", conversion_codes, none},
    {11, 76, 1, n, C, "BOFD Correction Indicator", correction_codes, none},
    {12, 77, 1, ans, C, "User Field", nullptr, none},
    {13, 78, 3, b, M, "Reserved", nullptr, none},
};

// Type 27's fixed start; the rest follows its key (see the checker).
constexpr field_spec addendum_b[] = {
    {2, 3, 1, n, M, "Image Reference Key Indicator", "01", none},
    {3, 4, 15, nb, C, "Microfilm Archive Sequence Number", nullptr, none},
    {4, 19, 4, n, M, "Length of Image Reference Key", nullptr, none},
};

constexpr field_spec addendum_c[] = {
    {2, 3, 2, n, M, "Addendum C Record Number", nullptr, none},
    {3, 5, 9, n, M, "Endorsing Bank Routing Number", nullptr, rtn},
    {4, 14, 8, n, M, "Endorsement Business Date", nullptr, date},
    {5, 22, 15, nb, M, "Endorsing Bank Item Sequence Number", nullptr, none},
    {6, 37, 1, a, C, "Truncation Indicator", "YN", none},
    {7, 38, 1, an, C, "Endorsing Bank Conversion Indicator", conversion_codes, none},
    {8, 39, 1, n, C, "Endorsing Bank Correction Indicator", correction_codes, none},
    {9, 40, 1, an, C, "Return Reason", nullptr, none},
    {10, 41, 19, ans, C, "User Field", nullptr, none},
    {11, 60, 1, n, C, "Endorsing Bank Identifier", "0123", none},
    {12, 61, 20, b, M, "Reserved", nullptr, none},
};

constexpr field_spec image_view_detail[] = {
    {2, 3, 1, n, M, "Image Indicator", "0123", none},
    {3, 4, 9, n, M, "Image Creator Routing Number", nullptr, rtn},
    {4, 13, 8, n, M, "Image Creator Date", nullptr, date},
    {5, 21, 2, n, C, "Image View Format Indicator", "00 01 20 21 22 23 24", none},
    {6, 23, 2, n, C, "Image View Compression Algorithm Identifier", "00 01 02 21 22 23", none},
    {7, 25, 7, n, C, "Image View Data Size", nullptr, none},
    {8, 32, 1, n, M, "View Side Indicator", "01", none},
    {9, 33, 2, n, M, "View Descriptor", "00 01 02 03 04 05 06 07 08 09 10 11 12 13", none},
    {10, 35, 1, n, C, "Digital Signature Indicator", "01", none},
    {11, 36, 2, n, C, "Digital Signature Method", "00 01 02 03 04", none},
    {12, 38, 5, n, C, "Security Key Size", nullptr, none},
    {13, 43, 7, n, C, "Start of Protected Data", nullptr, none},
    {14, 50, 7, n, C, "Length of Protected Data", nullptr, none},
    {15, 57, 1, n, C, "Image Recreate Indicator", "01", none},
    {16, 58, 8, ans, C, "User Field", nullptr, none},
    {17, 66, 1, b, M, "Reserved", nullptr, none},
    {18, 67, 1, an, C, "Override Indicator", "01ABCDEFGHIJKLMNO", none},
    {19, 68, 13, b, M, "Reserved", nullptr, none},
};

// Type 52's fixed part; its variable part is read by the checker.
constexpr field_spec image_view_data[] = {
    {2, 3, 9, n, M, "ECE Institution Routing Number", nullptr, ece},
    {3, 12, 8, n, M, "Bundle Business Date", nullptr, date},
    {4, 20, 2, an, C, "Cycle Number", nullptr, none},
    {5, 22, 15, nb, C, "ECE Institution Item Sequence Number", nullptr, none},
    {6, 37, 16, ans, C, "Security Originator Name", nullptr, none},
    {7, 53, 16, ans, C, "Security Authenticator Name", nullptr, none},
    {8, 69, 16, ans, C, "Security Key Name", nullptr, none},
    {9, 85, 1, nb, C, "Clipping Origin", "01234", none},
    {10, 86, 4, n, C, "Clipping Coordinate h1", nullptr, none},
    {11, 90, 4, n, C, "Clipping Coordinate h2", nullptr, none},
    {12, 94, 4, n, C, "Clipping Coordinate v1", nullptr, none},
    {13, 98, 4, n, C, "Clipping Coordinate v2", nullptr, none},
    {14, 102, 4, nb, C, "Length of Image Reference Key", nullptr, none},
};

constexpr field_spec image_view_analysis[] = {
    {2, 3, 1, n, M, "Global Image Quality", zero_to_two, none},
    {3, 4, 1, n, M, "Global Image Usability", zero_to_two, none},
    {4, 5, 1, n, M, "Imaging Bank Specific Test", zero_to_two, none},
    {5, 6, 1, n, C, "Partial Image", zero_to_two, none},
    {6, 7, 1, n, C, "Excessive Image Skew", zero_to_two, none},
    {7, 8, 1, n, C, "Piggyback Image", zero_to_two, none},
    {8, 9, 1, n, C, "Too Light or Too Dark", zero_to_two, none},
    {9, 10, 1, n, C, "Streaks and/or Bands", zero_to_two, none},
    {10, 11, 1, n, C, "Below Minimum Image Size", zero_to_two, none},
    {11, 12, 1, n, C, "Exceeds Maximum Image Size", zero_to_two, none},
    {12, 13, 13, b, M, "Reserved", nullptr, none},
    {13, 26, 1, n, C, "Image-Enabled POD", zero_to_two, none},
    {14, 27, 1, n, C, "Source Document Bad", zero_to_two, none},
    {15, 28, 1, n, C, "Date Usability", zero_to_two, none},
    {16, 29, 1, n, C, "Payee Usability", zero_to_two, none},
    {17, 30, 1, n, C, "Convenience Amount Usability", zero_to_two, none},
    {18, 31, 1, n, C, "Legal Amount Usability", zero_to_two, none},
    {19, 32, 1, n, C, "Signature Usability", zero_to_two, none},
    {20, 33, 1, n, C, "Payor Name and Address Usability", zero_to_two, none},
    {21, 34, 1, n, C, "MICR Line Usability", zero_to_two, none},
    {22, 35, 1, n, C, "Memo Line Usability", zero_to_two, none},
    {23, 36, 1, n, C, "Payor Bank Name and Address Usability", zero_to_two, none},
    {24, 37, 1, n, C, "Payee Endorsement Usability", zero_to_two, none},
    {25, 38, 1, n, C, "BOFD Endorsement Usability", zero_to_two, none},
    {26, 39, 1, n, C, "Transit Endorsement Usability", zero_to_two, none},
    {27, 40, 6, b, M, "Reserved", nullptr, none},
    {28, 46, 20, ans, C, "User Field", nullptr, none},
    {29, 66, 15, b, M, "Reserved", nullptr, none},
};

constexpr field_spec bundle_control[] = {
    {2, 3, 4, n, M, "Items Within Bundle Count", nullptr, none},
    {3, 7, 12, n, M, "Bundle Total Amount", nullptr, none},
    {4, 19, 12, n, C, "MICR Valid Total Amount", nullptr, none},
    {5, 31, 5, n, M, "Images Within Bundle Count", nullptr, none},
    {6, 36, 20, ans, C, "User Field", nullptr, none},
    {7, 56, 1, n, C, "Credit Total Indicator", "01", none},
    {8, 57, 24, b, M, "Reserved", nullptr, none},
};

constexpr field_spec cash_letter_control[] = {
    {2, 3, 6, n, M, "Bundle Count", nullptr, none},
    {3, 9, 8, n, M, "Items Within Cash Letter Count", nullptr, none},
    {4, 17, 14, n, M, "Cash Letter Total Amount", nullptr, none},
    {5, 31, 9, n, M, "Images Within Cash Letter Count", nullptr, none},
    {6, 40, 18, ans, C, "ECE Institution Name", nullptr, none},
    {7, 58, 8, n, C, "Settlement Date", nullptr, date},
    {8, 66, 1, n, C, "Credit Total Indicator", "01", none},
    {9, 67, 14, b, M, "Reserved", nullptr, none},
};

constexpr field_spec file_control[] = {
    {2, 3, 6, n, M, "Cash Letter Count", nullptr, none},
    {3, 9, 8, n, M, "Total Record Count", nullptr, none},
    {4, 17, 8, n, M, "Total Item Count", nullptr, none},
    {5, 25, 16, n, M, "File Total Amount", nullptr, none},
    {6, 41, 14, ans, C, "Immediate Origin Contact Name", nullptr, none},
    {7, 55, 10, n, C, "Immediate Origin Contact Phone Number", nullptr, none},
    {8, 65, 1, n, C, "Credit Total Indicator", "01", none},
    {9, 66, 15, b, M, "Reserved", nullptr, none},
};

constexpr record_form forms[] = {
    {1, "File Header", fixed_record_length, file_header},
    {10, "Cash Letter Header", fixed_record_length, cash_letter_header},
    {20, "Bundle Header", fixed_record_length, bundle_header},
    {25, "Check Detail", fixed_record_length, check_detail},
    {26, "Check Detail Addendum A", fixed_record_length, addendum_a},
    {27, "Check Detail Addendum B", addendum_b_fixed_length, addendum_b},
    {28, "Check Detail Addendum C", fixed_record_length, addendum_c},
    {50, "Image View Detail", fixed_record_length, image_view_detail},
    {52, "Image View Data", image_data_fixed_length, image_view_data},
    {54, "Image View Analysis", fixed_record_length, image_view_analysis},
    {70, "Bundle Control", fixed_record_length, bundle_control},
    {90, "Cash Letter Control", fixed_record_length, cash_letter_control},
    {99, "File Control", fixed_record_length, file_control},
};

// Types that may stand in a file but are outside a forward image cash
// letter's own records: returns, credits, user records, summaries and the
// obsolete ones.
constexpr int other_types[] = {31, 32, 33, 34, 35, 40, 41, 61, 62, 68, 75, 85};

} // namespace

const record_form* find_record_form(int type) {
    for (const auto& s : forms)
        if (s.type == type) return &s;
    return nullptr;
}

bool known_record_type(int type) {
    if (find_record_form(type) != nullptr) return true;
    for (int t : other_types)
        if (t == type) return true;
    return false;
}

bool code_listed(std::string_view value, const char* codes) {
    if (codes == nullptr) return true;
    if (value.size() == 1) return value[0] != ' ' && std::strchr(codes, value[0]) != nullptr;
    std::string_view list(codes);
    while (!list.empty()) {
        const auto end = list.find(' ');
        if (list.substr(0, end) == value) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

} // namespace tavrin::x9
