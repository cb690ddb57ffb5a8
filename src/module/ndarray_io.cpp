#include "module/ndarray_io.h"

#include <algorithm>

namespace tavelo {

namespace {

// Capsule destructor of array results: the block was allocated with new[].
template <typename Element>
void capsule_delete_array(void* block) noexcept {
    delete[] static_cast<Element*>(block);
}

template <typename Element>
nb::ndarray<nb::numpy, Element> owned_copy(const Element* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape) {
    auto* block = new Element[count];
    std::copy(values, values + count, block);
    nb::capsule owner;
    try {
        owner = nb::capsule(block, &capsule_delete_array<Element>);
    } catch (...) {
        delete[] block;
        throw;
    }
    return nb::ndarray<nb::numpy, Element>(block, shape.size(), shape.begin(), owner);
}

}  // namespace

nb::ndarray<nb::numpy, double> owned_array(const double* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape) {
    return owned_copy(values, count, shape);
}

nb::ndarray<nb::numpy, int64_t> owned_array(const int64_t* values, std::size_t count,
                                            std::initializer_list<std::size_t> shape) {
    return owned_copy(values, count, shape);
}

}  // namespace tavelo
