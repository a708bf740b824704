/*
 * Reads privacy metrics off a PMF (delta, epsilon, type-II error); the PLD-level metrics take the
 * larger reading of the remove and add directions, while beta uses a symmetrized trade-off curve.
 */
#pragma once
// Privacy metrics read off one PMF, and off a PLD's two directions.

#include <span>
#include <vector>

#include "pld/distribution.hpp"

namespace kesto {

double pmf_delta(const Pmf& pmf, double epsilon);
// Infinite when the +inf mass exceeds delta, otherwise never below 0.
double pmf_epsilon(const Pmf& pmf, double delta);
std::vector<double> clean_probs(std::span<const double> probs, double infinity_mass, double neg_infinity_mass);
double pmf_beta(const Pmf& pmf, double alpha);
double pmf_beta_asymmetric(double alpha, const Pmf& p, const Pmf& q);
double pmf_beta_inverse(double alpha, const Pmf& p, const Pmf& q);
double pmf_beta_symmetrized(const Pmf& remove, const Pmf& add, double alpha);

double delta(const PrivacyLossDistribution& pld, double epsilon);
double infinity_mass(const PrivacyLossDistribution& pld);
double epsilon(const PrivacyLossDistribution& pld, double delta);
double advantage(const PrivacyLossDistribution& pld);
double beta(const PrivacyLossDistribution& pld, double alpha);
// A prior at or beyond 0 or 1 gives 0.
double bayes_risk(const PrivacyLossDistribution& pld, double prior);

}  // namespace kesto
