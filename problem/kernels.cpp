/*
 * Turns a finished dot product into a kernel value, so Gram rows can be overwritten in place.
 */
#include "problem/kernels.h"

#include <cmath>

double kernel_value(const kernel_options& options, double dot,
                    double u_sq_norm, double v_sq_norm) {
  switch (options.kernel_type) {
    case polynomial_kernel:
      return std::pow(options.gamma * dot + options.coef0,
                      double(options.degree));
    case rbf_kernel:
      // Squared distance from the norms: u = (1,2), v = (3,2) give 5 + 13 - 14 = 4.
      return std::exp(-((u_sq_norm + v_sq_norm - (dot + dot)) * options.gamma));
    case sigmoid_kernel:
      return std::tanh(dot * options.gamma + options.coef0);
    default:
      return dot;
  }
}
