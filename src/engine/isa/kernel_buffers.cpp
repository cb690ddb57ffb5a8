#include "engine/isa/kernel_buffers.h"

#include <cstddef>
#include <initializer_list>

#include "engine/core/dp_buffer.h"

namespace tavelo {

namespace {

// At least `count` elements; a larger member keeps its size.
template <typename E>
E* grow_at_least(HugeVector<E>& table, int64_t count) {
    const auto wanted = static_cast<std::size_t>(count);
    if (table.size() < wanted) table.resize(wanted);
    return table.data();
}

// The same for a table whose user writes every element before reading it:
// the new elements are left unwritten.
template <typename E>
E* grow_at_least_for_overwrite(HugeVector<E>& table, int64_t count) {
    grow_for_overwrite(table, static_cast<std::size_t>(count));
    return table.data();
}

// Tables that are sized together: when one is short, each is resized to
// exactly `count` (a longer one is cut, which only moves its end). Every user
// grows the three planes (or six rows) alike, so they hold equal sizes and
// the first one decides; testing each one costs nothing and keeps a kernel
// inside all of them whatever left them.
template <typename E>
void grow_together(std::initializer_list<HugeVector<E>*> tables, int64_t count) {
    const auto wanted = static_cast<std::size_t>(count);
    bool short_table = false;
    for (const HugeVector<E>* table : tables) short_table = short_table || table->size() < wanted;
    if (!short_table) return;
    for (HugeVector<E>* table : tables) table->resize(wanted);
}

template <typename T>
StripedScoreTables<T> grow_score_tables(DpBufferT<T>& buf, int64_t plane, int64_t profile) {
    T* profile_data = grow_at_least_for_overwrite(buf.query_profile, profile);
    grow_together({&buf.m_table, &buf.x_table, &buf.y_table}, plane);
    return StripedScoreTables<T>{buf.m_table.data(), buf.x_table.data(), buf.y_table.data(),
                                 profile_data};
}

template <typename T>
StripedPointerTables<T> grow_pointer_tables(DpBufferT<T>& buf, int64_t plane, int64_t row,
                                            int64_t profile) {
    T* profile_data = grow_at_least_for_overwrite(buf.query_profile, profile);
    grow_together({&buf.ptr_m, &buf.ptr_x, &buf.ptr_y}, plane);
    grow_together({&buf.roll_0, &buf.roll_1, &buf.roll_2, &buf.roll_3, &buf.roll_4, &buf.roll_5},
                  row);
    return StripedPointerTables<T>{buf.ptr_m.data(),  buf.ptr_x.data(),  buf.ptr_y.data(),
                                   buf.roll_0.data(), buf.roll_1.data(), buf.roll_2.data(),
                                   buf.roll_3.data(), buf.roll_4.data(), buf.roll_5.data(),
                                   profile_data};
}

template <typename T>
uint8_t* grow_planes(DpBufferT<T>& buf, int64_t bytes) {
    return grow_at_least_for_overwrite(buf.base_ptr, bytes);
}

template <typename T>
HbBlockTables<T> grow_hb_tables(DpBufferT<T>& buf, int64_t row, int64_t profile, int64_t ramp,
                                int64_t ptr) {
    HbBlockTables<T> tables{};
    HugeVector<T>* const rows[6] = {&buf.work_0, &buf.work_1, &buf.work_2,
                                    &buf.work_3, &buf.work_4, &buf.work_5};
    for (int32_t r = 0; r < 6; ++r) tables.rows[r] = grow_at_least(*rows[r], row);
    tables.profile = grow_at_least(buf.hb_profile, profile);
    tables.ramp = grow_at_least(buf.pmax_ramp, ramp);
    tables.ptr = ptr > 0 ? grow_planes(buf, ptr) : buf.base_ptr.data();
    return tables;
}

}  // namespace

HbBlockTables<double> grow_hb_block_tables(DpBufferT<double>* buf, int64_t row, int64_t profile,
                                           int64_t ramp, int64_t ptr) {
    return grow_hb_tables(*buf, row, profile, ramp, ptr);
}

HbBlockTables<float> grow_hb_block_tables(DpBufferT<float>* buf, int64_t row, int64_t profile,
                                          int64_t ramp, int64_t ptr) {
    return grow_hb_tables(*buf, row, profile, ramp, ptr);
}

uint8_t* grow_base_case_planes(DpBufferT<double>* buf, int64_t bytes) {
    return grow_planes(*buf, bytes);
}

uint8_t* grow_base_case_planes(DpBufferT<float>* buf, int64_t bytes) {
    return grow_planes(*buf, bytes);
}

StripedScoreTables<double> grow_striped_score_tables(DpBufferT<double>* buf, int64_t plane,
                                                     int64_t profile) {
    return grow_score_tables(*buf, plane, profile);
}

StripedScoreTables<float> grow_striped_score_tables(DpBufferT<float>* buf, int64_t plane,
                                                    int64_t profile) {
    return grow_score_tables(*buf, plane, profile);
}

StripedPointerTables<double> grow_striped_pointer_tables(DpBufferT<double>* buf, int64_t plane,
                                                         int64_t row, int64_t profile) {
    return grow_pointer_tables(*buf, plane, row, profile);
}

StripedPointerTables<float> grow_striped_pointer_tables(DpBufferT<float>* buf, int64_t plane,
                                                        int64_t row, int64_t profile) {
    return grow_pointer_tables(*buf, plane, row, profile);
}

uint64_t* grow_interpair_bitplanes(int32_t lanes, int64_t words) {
    // One vector per level, so a thread that runs several levels keeps the
    // planes of each; the vectors are destroyed when the thread ends.
    thread_local HugeVector<uint64_t> planes_2;
    thread_local HugeVector<uint64_t> planes_4;
    thread_local HugeVector<uint64_t> planes_8;
    HugeVector<uint64_t>& planes = lanes <= 2 ? planes_2 : lanes <= 4 ? planes_4 : planes_8;
    return grow_at_least(planes, words);
}

}  // namespace tavelo
