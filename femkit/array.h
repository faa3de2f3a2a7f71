// Column-major arrays with Fortran-style lower bounds (1 by default).
//
// View<T, R> is a non-owning window on storage: v(i, j, k) addresses element
// (i, j, k) with the first index running fastest, exactly as the formulas of
// the models are written. Array<T, R> owns the storage of one view; the main
// programs own every Array of a run and hand views to the kernels.
//
// With FEMKIT_BOUNDS_CHECK defined (debug and test builds) every subscript is
// checked against the extents and a failed check aborts with the offending
// index and bounds.
#pragma once

#include "memory.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

namespace fk
{

// An array whose element count does not fit the 32-bit positions that index
// it, or whose storage cannot be allocated.
struct SizeError
{
    std::string what;           // which array or derived size
    std::int64_t size;          // the size that cannot be held
    bool out_of_memory = false; // the size fits the positions, not the memory
};

template <class T, int R> class View
{
  public:
    View() = default;
    View(T* p, std::array<int, R> lo, std::array<int, R> ext) : p_(p), lo_(lo), ext_(ext)
    {
        std::ptrdiff_t s = 1;
        for (int d = 0; d < R; ++d)
        {
            st_[d] = s;
            s *= ext_[d];
        }
    }
    // A view of const elements from one of mutable elements.
    template <class U, class = std::enable_if_t<std::is_same_v<const U, T>>>
    View(const View<U, R>& v) : p_(v.data()), lo_(v.lower()), ext_(v.extents()), st_(v.strides())
    {
    }

    template <class... I> T& operator()(I... i) const
    {
        static_assert(sizeof...(I) == R, "wrong number of subscripts");
        const int idx[R] = {static_cast<int>(i)...};
        std::ptrdiff_t off = 0;
        for (int d = 0; d < R; ++d)
        {
#ifdef FEMKIT_BOUNDS_CHECK
            if (idx[d] < lo_[d] || idx[d] >= lo_[d] + ext_[d])
            {
                std::fprintf(stderr, "subscript %d of dimension %d outside %d..%d\n", idx[d], d + 1, lo_[d],
                             lo_[d] + ext_[d] - 1);
                std::abort();
            }
#endif
            off += static_cast<std::ptrdiff_t>(idx[d] - lo_[d]) * st_[d];
        }
        return p_[off];
    }

    // The 1-D view that starts at element i of this 1-D view (a column or a
    // work-vector position), of length n.
    View<T, 1> from(int i, int n) const
    {
        static_assert(R == 1);
#ifdef FEMKIT_BOUNDS_CHECK
        if (n > 0 && (i < lo_[0] || i - lo_[0] + n > ext_[0]))
        {
            std::fprintf(stderr, "slice %d..%d outside %d..%d\n", i, i + n - 1, lo_[0], lo_[0] + ext_[0] - 1);
            std::abort();
        }
#endif
        return View<T, 1>(n > 0 ? &(*this)(i) : p_, {1}, {n});
    }

    // Column j of a 2-D view, or column (j, k) of a 3-D view, as a 1-D view.
    template <class... I> View<T, 1> col(I... j) const
    {
        static_assert(sizeof...(I) == R - 1);
        return View<T, 1>(&(*this)(lo_[0], j...), {1}, {ext_[0]});
    }

    T* data() const { return p_; }
    std::array<int, R> lower() const { return lo_; }
    std::array<int, R> extents() const { return ext_; }
    std::array<std::ptrdiff_t, R> strides() const { return st_; }
    int extent(int d) const { return ext_[d - 1]; }
    std::ptrdiff_t size() const
    {
        std::ptrdiff_t s = 1;
        for (int d = 0; d < R; ++d)
            s *= ext_[d];
        return s;
    }

  private:
    T* p_ = nullptr;
    std::array<int, R> lo_{};
    std::array<int, R> ext_{};
    std::array<std::ptrdiff_t, R> st_{};
};

using Vec = View<double, 1>;
using CVec = View<const double, 1>;
using IVec = View<int, 1>;
using CIVec = View<const int, 1>;
using Mat = View<double, 2>;
using CMat = View<const double, 2>;
using IMat = View<int, 2>;
using CIMat = View<const int, 2>;
using Arr3 = View<double, 3>;
using CArr3 = View<const double, 3>;
using Arr4 = View<double, 4>;
using CArr4 = View<const double, 4>;
using CharVec = View<char, 1>;
using CCharVec = View<const char, 1>;

// Storage of n trivially copyable elements, zero-initialised.
template <class T> class Buffer
{
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    Buffer() = default;
    explicit Buffer(std::size_t n) : n_(n)
    {
        if (n_ == 0)
            return;
        p_ = static_cast<T*>(zeroed_alloc(n_ * sizeof(T)));
        if (!p_)
            throw std::bad_alloc();
    }
    Buffer(const Buffer& b) : Buffer(b.n_) { copy_from(b); }
    Buffer(Buffer&& b) noexcept : p_(b.p_), n_(b.n_) { b.p_ = nullptr, b.n_ = 0; }
    Buffer& operator=(const Buffer& b)
    {
        if (this != &b)
        {
            if (n_ != b.n_)
                *this = Buffer(b.n_);
            copy_from(b);
        }
        return *this;
    }
    Buffer& operator=(Buffer&& b) noexcept
    {
        std::swap(p_, b.p_);
        std::swap(n_, b.n_);
        return *this;
    }
    ~Buffer() { zeroed_free(p_, n_ * sizeof(T)); }

    T* data() const { return p_; }
    std::size_t size() const { return n_; }

  private:
    void copy_from(const Buffer& b)
    {
        if (n_)
            std::memcpy(p_, b.p_, n_ * sizeof(T));
    }

    T* p_ = nullptr;
    std::size_t n_ = 0;
};

// A dimension: its extent, optionally with a lower bound other than 1.
struct Dim
{
    Dim(int n) : lo(1), ext(n) {}
    Dim(int l, int u) : lo(l), ext(u - l + 1) {}
    int lo, ext;
};

// Owning storage of one view, zero-initialised. The element count is checked
// against the 32-bit index range before anything is allocated.
template <class T, int R> class Array
{
  public:
    Array() = default;
    Array(const char* name, const std::array<Dim, R>& dims) { resize(name, dims); }

    void resize(const char* name, const std::array<Dim, R>& dims)
    {
        std::int64_t n = 1;
        for (int d = 0; d < R; ++d)
        {
            lo_[d] = dims[d].lo;
            ext_[d] = dims[d].ext < 0 ? 0 : dims[d].ext;
            n *= ext_[d];
            if (n > std::numeric_limits<int>::max())
                throw SizeError{name, n};
        }
        try
        {
            v_ = Buffer<T>(static_cast<std::size_t>(n));
        }
        catch (const std::bad_alloc&)
        {
            throw SizeError{name, n, true};
        }
    }
    void release()
    {
        v_ = Buffer<T>();
        ext_ = {};
    }

    View<T, R> view() { return View<T, R>(v_.data(), lo_, ext_); }
    View<const T, R> view() const { return View<const T, R>(v_.data(), lo_, ext_); }
    operator View<T, R>() { return view(); }
    operator View<const T, R>() const { return view(); }

    template <class... I> T& operator()(I... i) { return view()(i...); }
    template <class... I> const T& operator()(I... i) const { return view()(i...); }
    T* data() { return v_.data(); }
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(v_.size()); }
    void fill(T x) { std::fill(v_.data(), v_.data() + v_.size(), x); }

  private:
    Buffer<T> v_;
    std::array<int, R> lo_{};
    std::array<int, R> ext_{};
};

using RVec = Array<double, 1>;
using IArr = Array<int, 1>;
using RMat = Array<double, 2>;
using IMatA = Array<int, 2>;
using RArr3 = Array<double, 3>;
using RArr4 = Array<double, 4>;
using CharArr = Array<char, 1>;

} // namespace fk
