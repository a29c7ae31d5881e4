// Documents and scenarios for tests that feed the virtual scanner model.
#pragma once

#include "pictures.h"

#include "virtual/scanner_model.h"
#include "virtual/scenario.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::virt::testing {

// A document of noise on both sides (the back from another seed) with a
// MICR line that reads well.
inline document noise_document(int width, unsigned seed, std::string micr = "C123456789C 12345678D 1234") {
    document d;
    d.micr = std::move(micr);
    d.front = noise_picture(width, seed);
    d.back = noise_picture(width, seed + 1000);
    return d;
}

// The built-in scanner as `product`, feeding exactly these documents.
inline scenario feeding(std::vector<document> docs, std::uint16_t product = product_with_image_endpoint) {
    scenario s = builtin_scenario();
    s.product = product;
    s.feeder = std::make_shared<listed_documents>(std::move(docs));
    return s;
}

// The same on simulated time, as the library's tests run it.
inline scenario scenario_with(std::vector<document> docs, std::uint16_t product = product_with_image_endpoint) {
    scenario s = feeding(std::move(docs), product);
    s.simulated_time = true;
    return s;
}

} // namespace tavrin::virt::testing
