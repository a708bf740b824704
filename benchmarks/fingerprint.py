"""Prints a fingerprint of many results, to check that a change leaves them bit-identical.

    python3 benchmarks/fingerprint.py [--path DIR] > before.txt   # DIR holds another build's extension
    python3 benchmarks/fingerprint.py > after.txt && diff before.txt after.txt

Each line is one PLD: the SHA-256 of its pickled state (every mass, bit for bit) and
the shortest round-trip text of its epsilon at three deltas, so a diff shows both
whether anything moved and by how much the reported figures did.
"""

import argparse
import hashlib
import pickle
import sys


def cases(dp):
    fine = dp.DiscretizationConfig(discretization=1e-4)
    default = dp.DiscretizationConfig()
    coarse = dp.DiscretizationConfig(discretization=1e-2)
    yield "gaussian 1.1 fine", lambda: dp.gaussian_pld(1.1, fine)
    yield "gaussian 20 x1e5 fine", lambda: dp.gaussian_pld(20.0, fine).self_compose(100_000)
    yield "gaussian 0.5 x1000 default", lambda: dp.gaussian_pld(0.5, default).self_compose(1000)
    for sigma, q, steps in [(1.1, 0.01, 10_000), (0.8, 0.001, 100_000), (4.0, 0.02048, 10_000),
                            (1.1, 0.01, 100), (1.1, 0.01, 1_000_000), (2.0, 0.5, 7)]:
        yield (f"dpsgd {sigma} {q} x{steps} fine",
               lambda s=sigma, r=q, t=steps: dp.poisson_pld(dp.gaussian_pld(s, fine), r).self_compose(t))
    yield "dpsgd 1.1 0.01 x1e4 coarse", lambda: dp.poisson_pld(dp.gaussian_pld(1.1, coarse), 0.01).self_compose(10_000)
    yield "poisson of composed", lambda: dp.poisson_pld(dp.gaussian_pld(2.0, default).self_compose(3), 0.1)
    yield "poisson of eps_delta", lambda: dp.poisson_pld(dp.eps_delta_pld(1.0, 1e-6, default), 0.05).self_compose(50)
    yield "mixed compose", lambda: (dp.poisson_pld(dp.gaussian_pld(1.5, fine), 0.003)
                                    | dp.poisson_pld(dp.gaussian_pld(2.5, fine), 0.01)
                                    | dp.gaussian_pld(8.0, fine))
    yield "truncated poisson", lambda: dp.truncated_poisson_gaussian_pld(1.0, 0.01, 150, 10_000, default).self_compose(100)
    yield "parallel poisson", lambda: dp.parallel_poisson_gaussian_pld(1.0, 0.01, 4, default).self_compose(100)
    yield "random allocation", lambda: dp.random_allocation_gaussian_pld(2.0, 100, 1, coarse)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--path", help="directory of the kesto_accounting build to fingerprint")
    args = parser.parse_args()
    if args.path:
        sys.path.insert(0, args.path)
    import kesto_accounting as dp

    for name, build in cases(dp):
        pld = build()
        digest = hashlib.sha256(pickle.dumps(pld)).hexdigest()[:16]
        epsilons = " ".join(repr(pld.epsilon_at(delta)) for delta in (1e-5, 1e-8, 1e-12))
        print(f"{name:<32} {digest} {epsilons}")


if __name__ == "__main__":
    main()
