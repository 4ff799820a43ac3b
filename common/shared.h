// The shared data block of mesfit: every table, counter and result that the
// routines exchange. One static object, zero at program start; arrays are
// indexed from 1, as the input tables number their rows.
#pragma once

#include <cstdint>
#include <limits>
#include <cstdlib>

namespace common {

#if defined(MESFIT_CHECKED_INDEX)
[[noreturn]] inline void index_fault() { std::abort(); }
#define MESFIT_CHECK_INDEX(cond) \
    do {                         \
        if (!(cond))             \
            index_fault();       \
    } while (0)
#else
#define MESFIT_CHECK_INDEX(cond) ((void)0)
#endif

// A table of N elements indexed 1..N.
template <typename T, int N>
struct Table {
    T v[N];

    T& operator()(int i) {
        MESFIT_CHECK_INDEX(i >= 1 && i <= N);
        return v[i - 1];
    }
    const T& operator()(int i) const {
        MESFIT_CHECK_INDEX(i >= 1 && i <= N);
        return v[i - 1];
    }
    static constexpr int size() { return N; }
};

// Equations 1..Rows, each with the Cols coefficients adjacent in storage.
template <typename T, int Rows, int Cols>
struct Matrix {
    T v[Rows][Cols];

    T& operator()(int i, int j) {
        MESFIT_CHECK_INDEX(i >= 1 && i <= Rows && j >= 1 && j <= Cols);
        return v[i - 1][j - 1];
    }
    const T& operator()(int i, int j) const {
        MESFIT_CHECK_INDEX(i >= 1 && i <= Rows && j >= 1 && j <= Cols);
        return v[i - 1][j - 1];
    }
};

constexpr int max_par = 20;      // parameters, and coefficients per equation
constexpr int max_eq = 1000;     // equations of the least-squares system
constexpr int max_elem_row = 10; // element rows: nine elements and the end record
constexpr int max_meas_slot = 100; // measurement slots: 99 and the end record
constexpr int max_elem_number = 32;

struct SharedBlock {
    Table<std::int32_t, max_elem_number> elem_colour;
    double plot_yscale;
    double plot_y0;
    double plot_x0;
    double plot_xscale;
    Matrix<double, max_eq, max_par> design;
    Table<double, max_eq> rhs;
    Table<double, max_eq> solution;
    Table<double, max_par> params;
    Table<double, max_par> deltas;
    Table<double, max_eq> model_shift;
    double sumsq;
    std::int32_t neq;
    std::int32_t npar;
    std::int32_t nmeas;
    Table<double, max_elem_row> elem_a;
    Table<double, max_elem_row> elem_b;
    Table<double, max_elem_row> elem_c;
    Table<std::int32_t, max_meas_slot> meas_elem;
    Table<std::int32_t, max_meas_slot> meas_n;
    Table<double, max_meas_slot> meas_v1;
    Table<double, max_meas_slot> meas_v2;
    Table<double, max_meas_slot> meas_v3;
    Table<double, max_meas_slot> meas_shift;
    // The fit's choice: fitted parameter j (1..npar) is params(fit_param(j));
    // with `weighted`, measurement j's residual counts as residual /
    // meas_sigma(j), its standard uncertainty in MHz.
    Table<std::int32_t, max_par> fit_param;
    std::int32_t weighted;
    Table<double, max_meas_slot> meas_sigma;
};

// The block itself, defined in shared.cpp: one for both builds of the
// routines and for what the options add.
extern SharedBlock blk;

// What the command line chose for the fit (--fit, --set, --weights, --bound,
// --profile, --absolute-sigma), for
// init_parameters and the measurement reader; as it starts, the program's
// own fit: P1 alone at the built-in start values, unweighted.
struct FitChoice {
    std::int32_t count = -1;            // fitted parameters; -1: the program's own choice
    std::int32_t param[max_par] = {};   // their numbers, ascending
    std::int32_t sets = 0;              // --set values given
    std::int32_t set_param[max_par] = {};
    double set_value[max_par] = {};
    bool weights = false;
    // A fit the command line shaped (--fit, --set, --weights, --bound,
    // --profile): its trial steps stay where the model has a value.
    bool guarded = false;
    // --bound: parameter k's range, bounds[k-1] (infinite: open).
    struct Range {
        double low = -std::numeric_limits<double>::infinity();
        double high = std::numeric_limits<double>::infinity();
    } bounds[max_par] = {};
    bool profile = false;         // --profile: the profile-likelihood intervals
    bool absolute_sigma = false;  // --absolute-sigma: the uncertainties taken as exact
};
extern FitChoice fit_choice;

// Element numbers without a row (negative, or 11 to 32) read as a row of
// zeros, so that no table is ever read outside its bounds.
inline double elem_a_of(std::int32_t k) { return k >= 1 && k <= max_elem_row ? blk.elem_a(k) : 0.0; }
inline double elem_c_of(std::int32_t k) { return k >= 1 && k <= max_elem_row ? blk.elem_c(k) : 0.0; }

// The palette index of element number k's markers: 0 for a number that has
// no colour slot (a negative one).
inline std::int32_t colour_of(std::int32_t k) { return k >= 1 && k <= max_elem_number ? blk.elem_colour(k) : 0; }

// What the plot shows of measurement j, from the model shift kept for it:
// the observed minus the model shift (MHz), the marker's offset from the
// zero line in screen rows, which grow downwards; and FIT.DAT's residual,
// the model minus the observed shift, as the figure draws it upwards.
inline double plot_y(std::int32_t j) { return blk.meas_shift(j) - blk.model_shift(j); }
inline double kept_residual(std::int32_t j) { return blk.model_shift(j) - blk.meas_shift(j); }

}  // namespace common
