#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

namespace tavelo {

namespace nb = nanobind;

// A two-dimensional float64 array in C order in CPU memory, as every matrix
// argument is declared.
using MatrixIn = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
// A one-dimensional float64 array in CPU memory, as every per-pair argument
// (weights, scores, labels) is declared.
using VectorIn = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// A NumPy float64 array over a private copy of `count` values, shaped
// `shape`, owned by a capsule: writing to it changes nothing else.
nb::ndarray<nb::numpy, double> owned_array(const double* values, std::size_t count,
                                           std::initializer_list<std::size_t> shape);
nb::ndarray<nb::numpy, int64_t> owned_array(const int64_t* values, std::size_t count,
                                            std::initializer_list<std::size_t> shape);
// The same without a source: `values` receives the array's block of `count`
// unset values, for the caller to fill before it hands the array on; the
// block is freed with the array also when that never happens.
nb::ndarray<nb::numpy, double> owned_blank_array(std::size_t count,
                                                 std::initializer_list<std::size_t> shape,
                                                 double*& values);

}  // namespace tavelo
