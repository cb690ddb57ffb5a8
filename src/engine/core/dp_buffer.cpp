#include "engine/core/dp_buffer.h"

namespace tavelo {

namespace {

template <typename E>
void release_table(HugeVector<E>& table) noexcept {
    table.clear();
    // After clear() this frees the block; a failure inside is swallowed by
    // shrink_to_fit itself and leaves the (empty) block in place.
    if (table.capacity() != 0) table.shrink_to_fit();
}

}  // namespace

template <typename T>
void DpBufferT<T>::release() noexcept {
    release_table(lin_table);
    release_table(m_table);
    release_table(x_table);
    release_table(y_table);
    release_table(lin_fwd);
    release_table(lin_bwd);
    release_table(fwd_m);
    release_table(fwd_x);
    release_table(fwd_y);
    release_table(bwd_m);
    release_table(bwd_x);
    release_table(bwd_y);
    release_table(subst_profile);
    release_table(subst_row);
    release_table(striped_work);
    release_table(query_profile);
    release_table(ptr_m);
    release_table(ptr_x);
    release_table(ptr_y);
    release_table(roll_0);
    release_table(roll_1);
    release_table(roll_2);
    release_table(roll_3);
    release_table(roll_4);
    release_table(roll_5);
    release_table(work_0);
    release_table(work_1);
    release_table(work_2);
    release_table(work_3);
    release_table(work_4);
    release_table(work_5);
    release_table(rev_m);
    release_table(rev_x);
    release_table(rev_y);
    release_table(half_m);
    release_table(half_x);
    release_table(half_y);
    release_table(hb_profile);
    release_table(open_scratch);
    release_table(pmax_ramp);
    release_table(hb_taps);
    release_table(base_ptr);
}

template struct DpBufferT<float>;
template struct DpBufferT<double>;

}  // namespace tavelo
