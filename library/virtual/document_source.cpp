// The feeder's two kinds of document source.
#include "virtual/scenario.h"

#include <limits>

namespace tavrin::virt {

document_source::document_source(std::vector<document> documents) {
    documents_.reserve(documents.size());
    for (auto& d : documents) documents_.push_back(std::make_shared<const document>(std::move(d)));
}

document_ref listed_documents::next() { return fed_ < documents_.size() ? documents_[fed_++] : nullptr; }

std::size_t listed_documents::left() const { return documents_.size() - std::min(fed_, documents_.size()); }

document_ref endless_documents::next() { return documents_.empty() ? nullptr : documents_[fed_++ % documents_.size()]; }

std::size_t endless_documents::left() const { return documents_.empty() ? 0 : std::numeric_limits<std::size_t>::max(); }

} // namespace tavrin::virt
