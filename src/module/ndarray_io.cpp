#include "module/ndarray_io.h"

#include <algorithm>

namespace tavelo {

namespace {

// Capsule destructor of array results: the block was allocated with new[].
template <typename Element>
void capsule_delete_array(void* block) noexcept {
    delete[] static_cast<Element*>(block);
}

}  // namespace

nb::ndarray<nb::numpy, double> owned_array(const double* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape) {
    auto* block = new double[count];
    std::copy(values, values + count, block);
    nb::capsule owner;
    try {
        owner = nb::capsule(block, &capsule_delete_array<double>);
    } catch (...) {
        delete[] block;
        throw;
    }
    return nb::ndarray<nb::numpy, double>(block, shape.size(), shape.begin(), owner);
}

}  // namespace tavelo
