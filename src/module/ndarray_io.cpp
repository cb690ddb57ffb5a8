/*
 * Builds NumPy arrays that own their memory. Each array's block is allocated with `new[]` and
 * given to a Python capsule, which frees it when the last array using it goes. The public
 * functions differ only in element type and in whether the block is filled from a source or left
 * to the caller.
 */
#include "module/ndarray_io.h"

#include <algorithm>

namespace tavelo {

namespace {

// Capsule destructor of array results: the block was allocated with new[].
template <typename Element>
void capsule_delete_array(void* block) noexcept {
    // The element type must match the one used in `new[]`, so the capsule is given the
    // instantiation for its own `Element`.
    delete[] static_cast<Element*>(block);
}

// A block of count elements, owned by a capsule from the start, and the
// array over it.
template <typename Element>
nb::ndarray<nb::numpy, Element> owned_block(std::size_t count,
                                            std::initializer_list<std::size_t> shape,
                                            Element*& block) {
    // `count` must equal the product of `shape`, which is not checked. The elements start unset; a
    // count of zero still gives a non-null pointer, which a capsule requires.
    block = new Element[count];
    nb::capsule owner;
    try {
        owner = nb::capsule(block, &capsule_delete_array<Element>);
    } catch (...) {
        // Until the capsule exists nothing else owns the block, so a failure to create it must
        // free the block here.
        delete[] block;
        throw;
    }
    return nb::ndarray<nb::numpy, Element>(block, shape.size(), shape.begin(), owner);
}

template <typename Element>
nb::ndarray<nb::numpy, Element> owned_copy(const Element* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape) {
    Element* block = nullptr;
    nb::ndarray<nb::numpy, Element> array = owned_block(count, shape, block);
    std::copy(values, values + count, block);
    return array;
}

}  // namespace

nb::ndarray<nb::numpy, double> owned_array(const double* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape) {
    return owned_copy(values, count, shape);
}

nb::ndarray<nb::numpy, double> owned_blank_array(std::size_t count,
                                                 std::initializer_list<std::size_t> shape,
                                                 double*& values) {
    return owned_block(count, shape, values);
}

nb::ndarray<nb::numpy, int64_t> owned_array(const int64_t* values, std::size_t count,
                                            std::initializer_list<std::size_t> shape) {
    return owned_copy(values, count, shape);
}

}  // namespace tavelo
