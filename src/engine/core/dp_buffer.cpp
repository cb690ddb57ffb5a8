/*
 * Sizes the forward and backward planes of a scratch buffer and gives back the storage of its
 * tables. Growing settles the plane length first, then drops the old blocks, picks one shared
 * block or one per plane, and records the layout that soft_plane() reads. Both release paths go
 * through one helper that empties a table before shrinking it.
 */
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
void DpBufferT<T>::grow_soft_planes(int planes, int64_t cells) {
    constexpr std::size_t kLineDoubles = kSmallBlockAlignment / sizeof(double);
    const auto needed = static_cast<std::size_t>(cells);
    // Both limits must hold. A buffer left with six planes by an affine problem also serves a
    // linear one that needs two, and keeps its larger count and size.
    if (soft_plane_count >= planes && soft_plane_size >= needed) return;
    const auto count = static_cast<std::size_t>(planes);
    const std::size_t plane =
        huge_page_rounded<double>((needed + kLineDoubles - 1) / kLineDoubles * kLineDoubles);
    // Freeing first keeps old and new blocks from coexisting, and zeroes the count, so if an
    // allocation below throws, the next call cannot return early on planes that are gone.
    release_soft_planes();
    // Dividing the limit avoids an overflow in plane * count. 30 MiB is 3932160 doubles, so six
    // planes share a block up to 655360 doubles each, two up to 1966080.
    soft_planes_joint = plane <= kJointSoftPlanesBytes / sizeof(double) / count;
    if (soft_planes_joint) {
        grow_for_overwrite(soft_blocks[0], plane * count);
    } else {
        for (std::size_t k = 0; k < count; ++k) grow_for_overwrite(soft_blocks[k], plane);
    }
    soft_plane_size = plane;
    soft_plane_count = planes;
}

template <typename T>
void DpBufferT<T>::release_soft_planes() noexcept {
    for (HugeVector<double>& block : soft_blocks) release_table(block);
    soft_plane_size = 0;
    soft_plane_count = 0;
    soft_planes_joint = false;
}

template <typename T>
void DpBufferT<T>::release() noexcept {
    // Tables are listed by hand, so a new member of the struct needs its own line here or it keeps
    // its memory.
    release_table(lin_table);
    release_table(m_table);
    release_table(x_table);
    release_table(y_table);
    release_soft_planes();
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
