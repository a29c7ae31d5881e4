// The feeder's two kinds of document source.
#include "virtual/scenario.h"

#include <limits>

namespace tavrin::virt {

document_source::document_source(std::vector<document> documents) {
    documents_.reserve(documents.size());
    for (auto& d : documents) documents_.push_back(std::make_shared<const document>(std::move(d)));
}

document_ref shared_demo_cheque() {
    static const document_ref demo = std::make_shared<const document>(demo_cheque());
    return demo;
}

void document_source::hold_demo() const {
    if (demo_later_) {
        documents_.insert(documents_.begin(), shared_demo_cheque());
        demo_later_ = false;
    }
}

document_ref listed_documents::next() {
    hold_demo();
    return fed_ < documents_.size() ? documents_[fed_++] : nullptr;
}

std::size_t listed_documents::left() const {
    hold_demo();
    return documents_.size() - std::min(fed_, documents_.size());
}

document_ref endless_documents::next() {
    hold_demo();
    return documents_.empty() ? nullptr : documents_[fed_++ % documents_.size()];
}

// Holding the demo cheque for later still counts it: no need to draw it here.
std::size_t endless_documents::left() const {
    return documents_.empty() && !demo_later_ ? 0 : std::numeric_limits<std::size_t>::max();
}

} // namespace tavrin::virt
