"""Rule changes started together: every one that answers success stays."""
import json
from concurrent.futures import ThreadPoolExecutor

from zolk_adm_harness import DEVICES_CFG, zolk_bed  # noqa: F401 (fixture)

ROUNDS = 10
WRITERS = 8


def saved_names(zolk_bed) -> set[str]:
    listing = zolk_bed.run("-J", "rules")
    assert listing.status == 0, listing
    return {rule["name"] for rule in json.loads(listing.stdout)}


def test_concurrent_adds_keep_every_rule(zolk_bed):
    expected: set[str] = set()
    with ThreadPoolExecutor(WRITERS) as pool:
        for round_ in range(ROUNDS):
            names = [f"r{round_}_{writer}" for writer in range(WRITERS)]
            runs = pool.map(lambda name: zolk_bed.run("rules", "add", name, f"allow,serial={name}"), names)
            assert [(run.stdout, run.stderr, run.status) for run in runs] == [(f"{n}\n", "", 0) for n in names]
            expected.update(names)
    assert saved_names(zolk_bed) == expected
    lock = zolk_bed.path(DEVICES_CFG + ".lock")
    assert lock.stat().st_mode & 0o777 == 0o600


def test_concurrent_renames_and_deletes_keep_every_change(zolk_bed):
    for round_ in range(3):
        assert saved_names(zolk_bed) == set()
        originals = [f"o{round_}_{i}" for i in range(WRITERS * 2)]
        for name in originals:
            assert zolk_bed.run("rules", "add", name, f"allow,serial={name}").status == 0
        renamed = {f"n{round_}_{i}" for i in range(WRITERS)}

        def change(i: int):
            if i < WRITERS:
                return zolk_bed.run("rules", "modify", originals[i], f"name=n{round_}_{i}")
            return zolk_bed.run("rules", "delete", originals[i])

        with ThreadPoolExecutor(WRITERS * 2) as pool:
            assert [run.status for run in pool.map(change, range(WRITERS * 2))] == [0] * (WRITERS * 2)
        assert saved_names(zolk_bed) == renamed
        for name in renamed:
            assert zolk_bed.run("rules", "delete", name).status == 0
