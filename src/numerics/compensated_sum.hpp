#pragma once
// Kahan summation: probabilities summed over long grids keep their low-order bits.

namespace kesto {

class CompensatedSum {
public:
    void add(double x) {
        const double y = x - compensation_;
        const double t = sum_ + y;
        compensation_ = (t - sum_) - y;
        sum_ = t;
    }
    double value() const { return sum_; }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
};

}  // namespace kesto
