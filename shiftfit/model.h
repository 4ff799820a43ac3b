// The shift model's arithmetic, the one text of it: the quantities a
// measurement's table values give, the model term, the observed term and
// the residual, for the program's routines and for the fit's library alike.
//
// Contract:
// - Model<Markers, Power, Source> evaluates the model at the parameters p
//   (p(1) .. p(5) are read). Markers is the policy of the statement markers
//   (runtime::TrappingMarkers, runtime::PollingMarkers, runtime::NoMarkers):
//   model_term and observed_term are routines of their own in unit
//   "mesfit"; residual() runs under the caller's record.
// - Source holds the tables: element(j), multiplier(j), v1(j), v2(j),
//   v3(j) and observed(j) of measurement j (1-based), a_of(k) and c_of(k)
//   of element k (a row of zeros where k names no row), and row(j), the
//   Memo::Row that measurement j's kept quantities have.
// - Power is an object: check_base(b, e, model) is told each base before
//   its power (model: the base of the model term), power(b, e) forms it.
//   What a refused base does is the Power's: the program's reports and
//   ends the run, the library's notes the fault and gives NaN.
// - Memo, when given, keeps what the evaluations compute of the tables and
//   the observed term under the key of the parameters it reads (P3, P4, P5),
//   so a fit of P1 alone computes each once. An evaluation that keeps walks
//   every measurement in order; one that does not only reads it.
// - Every real is an IEEE double operation in the order written: the same
//   inputs give the same bits under every policy.
#pragma once

#include <bit>
#include <cstdint>

#include "common/model.h"
#include "runtime/runtime.h"

namespace shiftfit {

using std::int32_t;

// The numerator of an element's scale, as the model's statements name it.
constexpr double model_constant = common::model::scale_numerator;

// What a measurement's evaluation leaves besides its residual: the values
// FIT.DAT shows, and the two terms.
struct Terms {
    int32_t k, n;
    double x1, x2, x3;
    double r1, r2;
};

// The quantities of a measurement that the tables alone give.
struct Fixed {
    int32_t k, n;
    double x1, x2, x3;
    double u1, u2, u3, u4;
};

// The parameters P(I)... that a kept quantity was computed from, as their
// bits: the quantity is taken again only while each of them is the same.
template <int... I>
class Key {
public:
    template <class Params>
    bool holds(const Params& p) const {
        int i = 0;
        return set_ && ((bits_[i++] == std::bit_cast<std::uint64_t>(p(I))) && ...);
    }
    template <class Params>
    void take(const Params& p) {
        int i = 0;
        ((bits_[i++] = std::bit_cast<std::uint64_t>(p(I))), ...);
        set_ = true;
    }
    void forget() { set_ = false; }

private:
    std::uint64_t bits_[sizeof...(I)] = {};
    bool set_ = false;
};

// What the evaluations keep of the measurements, each in the Source's
// row(j). Armed, it is filled by the first evaluation that keeps.
struct Memo {
    struct Row {
        Fixed fixed;
        double observed;
    };
    bool armed = false;
    bool fixed = false;     // rows' fixed quantities hold
    Key<3, 4, 5> observed;  // rows' observed terms hold at these parameters

    void arm() {
        fixed = false;
        observed.forget();
        armed = true;
    }
};

// The shift model at the parameters p (see the contract above).
template <class Markers, class Power, class Source, class Params>
class Model {
public:
    Model(const Source& tables, const Power& power, const Params& params, Memo* memo, bool keep)
        : p(params), src_(tables), power_(power), recall_(memo, params, keep) {}

    const Params& p;

    double model_term(double u1, double u2, double u3, int32_t n) const;
    double observed_term(double u2, double u4, int32_t n) const;
    // Measurement j, under the caller's routine record; its terms into
    // *terms when asked for.
    double residual(runtime::RoutineRecord& rec_, int32_t j, Terms* terms) const;
    static double model_shift(const Terms& m) { return m.r1 * 2.0 - m.r2 * 2.0; }

private:
    // What one evaluation takes from the memo, as it was when the
    // evaluation began, and whether it adds what it computes.
    struct Recall {
        bool keeps, fixed, observed;
        Recall(Memo* memo, const Params& p, bool keep)
            : keeps(keep && memo && memo->armed), fixed(memo && memo->armed && memo->fixed),
              observed(memo && memo->armed && memo->observed.holds(p)) {
            if (keeps) {
                memo->fixed = true;
                memo->observed.take(p);
            }
        }
    };

    const Source& src_;
    const Power& power_;
    const Recall recall_;
    // The quantities of a measurement that this evaluation does not keep.
    mutable Fixed computed_;

    const Fixed& fixed(runtime::RoutineRecord& rec_, int32_t j) const;
    Fixed quantities(runtime::RoutineRecord& rec_, int32_t j) const;
    double observed(int32_t j, double u2, double u4, int32_t n) const;
};

// P3 t^2 (P1 t + u3 - P2 u1)^P4 with t = (1 + n P5) u2.
template <class Markers, class Power, class Source, class Params>
double Model<Markers, Power, Source, Params>::model_term(double u1, double u2, double u3, int32_t n) const {
    ROUTINE("mesfit");
    STMT; double t = (static_cast<double>(n) * p(5) + 1.0) * u2;
    STMT; double q = t * t;
    STMT; double b = (p(1) * t + u3) - p(2) * u1;
    power_.check_base(b, p(4), true);
    STMT; double f = p(3) * q; return f * power_.power(b, p(4));
}

// P3 t^2 u4^P4 with t = (1 + n P5) u2.
template <class Markers, class Power, class Source, class Params>
double Model<Markers, Power, Source, Params>::observed_term(double u2, double u4, int32_t n) const {
    ROUTINE("mesfit");
    STMT; double t = (static_cast<double>(n) * p(5) + 1.0) * u2;
    STMT; double q = t * t;
    power_.check_base(u4, p(4), false);
    STMT; double f = p(3) * q; return f * power_.power(u4, p(4));
}

template <class Markers, class Power, class Source, class Params>
double Model<Markers, Power, Source, Params>::residual(runtime::RoutineRecord& rec_, int32_t j,
                                                        Terms* terms) const {
    const auto& [k, n, x1, x2, x3, u1, u2, u3, u4] = fixed(rec_, j);
    STMT; double r1 = model_term(u1, u2, u3, n);
    STMT; double r2 = observed(j, u2, u4, n);
    STMT; double residual = (r1 - r2) * 2.0 - src_.observed(j);
    if (terms)
        *terms = {k, n, x1, x2, x3, r1, r2};
    return residual;
}

template <class Markers, class Power, class Source, class Params>
[[gnu::always_inline]] inline const Fixed& Model<Markers, Power, Source, Params>::fixed(
    runtime::RoutineRecord& rec_, int32_t j) const {
    if (recall_.fixed)
        return src_.row(j).fixed;
    if (!recall_.keeps)
        return computed_ = quantities(rec_, j);
    src_.row(j).fixed = quantities(rec_, j);
    return src_.row(j).fixed;
}

template <class Markers, class Power, class Source, class Params>
Fixed Model<Markers, Power, Source, Params>::quantities(runtime::RoutineRecord& rec_, int32_t j) const {
    STMT; int32_t k = src_.element(j);
    STMT; double a = src_.a_of(k) / 1000.0;
    STMT; double c = src_.c_of(k);
    STMT; double x1 = src_.v1(j) / 1000.0;
    STMT; double x2 = src_.v2(j) / 1000.0;
    STMT; double x3 = src_.v3(j) / 1000.0;
    STMT; int32_t n = src_.multiplier(j);
    STMT; double w = model_constant / c;
    STMT; double u1 = a / w;
    STMT; double u2 = x1 / w;
    STMT; double u3 = x3 / (w * 2.0);
    STMT; double u4 = x2 / w + u3;
    return {k, n, x1, x2, x3, u1, u2, u3, u4};
}

template <class Markers, class Power, class Source, class Params>
[[gnu::always_inline]] inline double Model<Markers, Power, Source, Params>::observed(int32_t j, double u2,
                                                                                   double u4, int32_t n) const {
    if (recall_.observed)
        return src_.row(j).observed;
    const double r2 = observed_term(u2, u4, n);
    if (recall_.keeps)
        src_.row(j).observed = r2;
    return r2;
}

}  // namespace shiftfit
