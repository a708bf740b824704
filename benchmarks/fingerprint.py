"""Prints a fingerprint of many results, to check that a change leaves them bit-identical.

    python3 benchmarks/fingerprint.py [--path DIR] > before.txt   # DIR holds another build's extension
    python3 benchmarks/fingerprint.py > after.txt && diff before.txt after.txt

Each line is one PLD: the SHA-256 of its pickled state (every mass, bit for bit) and
the shortest round-trip text of its epsilon at three deltas, so a diff shows both
whether anything moved and by how much the reported figures did. The kesto package's
runs follow (when it is importable), its curves as the SHA-256 of their points and
the last epsilon of the epsilon(steps) curve.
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


def package_cases(kesto, dp):
    default = dp.DiscretizationConfig()
    yield "kesto run poisson 1.1 0.01 x1000", lambda: kesto.run_pld(kesto.Poisson(0.01), 1.1, 1000, default)
    yield "kesto run gaussian 3 x1000", lambda: kesto.run_pld(kesto.Gaussian(), 3.0, 1000, default)
    yield "kesto run truncated x100", lambda: kesto.run_pld(kesto.TruncatedPoisson(0.01, 150, 10_000), 1.0, 100, default)

    def accountant():
        import dp_accounting as peer

        ledger = kesto.PLDAccountant()
        ledger.compose(peer.GaussianDpEvent(2.0), 10)
        ledger.compose(peer.PoissonSampledDpEvent(0.01, peer.GaussianDpEvent(1.1)), 100)
        ledger.compose(peer.LaplaceDpEvent(3.0), 5)
        return ledger.pld

    yield "kesto accountant mixed", accountant


def curve_cases(kesto):
    for scheme, sigma, steps in [(kesto.Gaussian(), 3.0, 1000), (kesto.Poisson(0.01), 1.1, 1000)]:
        yield f"kesto curve {scheme.name} {sigma} x{steps}", lambda s=scheme, n=sigma, t=steps: kesto.privacy_curves(
            s, n, t, epsilon_points=5, step_points=4
        )


def print_pld(name, pld):
    digest = hashlib.sha256(pickle.dumps(pld)).hexdigest()[:16]
    epsilons = " ".join(repr(pld.epsilon_at(delta)) for delta in (1e-5, 1e-8, 1e-12))
    print(f"{name:<32} {digest} {epsilons}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--path", help="directory of the kesto_accounting build to fingerprint")
    args = parser.parse_args()
    if args.path:
        sys.path.insert(0, args.path)
    import kesto_accounting as dp

    for name, build in cases(dp):
        print_pld(name, build())
    try:
        import kesto
    except ModuleNotFoundError:
        return
    for name, build in package_cases(kesto, dp):
        print_pld(name, build())
    for name, build in curve_cases(kesto):
        points = build().as_dict()
        digest = hashlib.sha256(repr(points).encode()).hexdigest()[:16]
        print(f"{name:<32} {digest} {points['epsilon_of_steps'][-1]['epsilon']!r}")


if __name__ == "__main__":
    main()
