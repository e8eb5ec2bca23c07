/*
 * Computes sparse dot products by walking two entry lists in step, and takes a problem apart:
 * pages handed back, vectors freed, record reset.
 */
#include "problem/problem.h"

#include "parallel/parallel.h"

double sparse_dot(const feature_entry* a, const feature_entry* b) {
  double sum = 0;
  while (a->index != -1 && b->index != -1) {
    if (a->index == b->index) {
      sum += a->value * b->value;
      ++a;
      ++b;
    } else if (a->index > b->index) {
      // Indices ascend, so the smaller one has no partner left: with a at 5 and b at 3, only b
      // moves on.
      ++b;
    } else {
      ++a;
    }
  }
  return sum;
}

namespace {
template <typename T, typename Allocator>
void release(std::vector<T, Allocator>& array) {
  // The temporary takes the storage and frees it; clear() would keep the capacity.
  std::vector<T, Allocator>().swap(array);
}
}  // namespace

void release_problem(problem_set& problem) {
  // The large arrays' pages first, on the call's threads.
  return_array_pages(problem.train_gram, problem.workers);
  return_array_pages(problem.test_gram, problem.workers);
  return_array_pages(problem.train_pool, problem.workers);
  return_array_pages(problem.test_pool, problem.workers);
  release(problem.train_labels);
  release(problem.train_instances);
  release(problem.test_labels);
  release(problem.test_instances);
  release(problem.train_sq_norms);
  release(problem.test_sq_norms);
  release(problem.train_gram);
  release(problem.test_gram);
  release(problem.train_pool);
  release(problem.test_pool);
  release(problem.train_columns);
  release(problem.test_columns);
  // Comes last because the calls above read problem.workers; shared_gram is merely forgotten, as
  // the caller owns it.
  problem = problem_set{};
}
