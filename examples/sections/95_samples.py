"""Samples: a stratified train/test split of the credit data, a split seed
picked by evaluating one score on the splits of a few candidate seeds, and
the training part re-balanced to a 40 % bad rate."""
import numpy as np

from Velmora.Sample.Cohort_Divider import CohortDivider, StratifiedSampler, select_sample_seed


def run(ctx):
    data = ctx.data.copy()
    train, test = CohortDivider(test_size=0.3, random_state=42).split_df(data, ctx.target)
    print(f"split: {len(train)} training rows (bad rate {train[ctx.target].mean():.3f}), "
          f"{len(test)} test rows (bad rate {test[ctx.target].mean():.3f})")

    # The shared logistic score on every row; the last fifth of the rows is out of time.
    x = data[ctx.numeric].fillna(data[ctx.numeric].median())
    x = (x - x.mean()) / x.std()
    data["score"] = ctx.split.model.predict_proba(x)[:, 1]
    data["dev_oot"] = np.where(np.arange(len(data)) < 0.8 * len(data), 1, 2)
    table = select_sample_seed(data[["score", ctx.target, "dev_oot"]], "dev_oot", "score", ctx.target,
                               seed_range=(3000, 3005))
    wide = table.pivot(index="seed", columns="index", values="AUC")[["train", "validation", "oot"]]
    wide["gap"] = (wide["train"] - wide["validation"]).abs()
    print("\nAUC per candidate seed (train / validation / oot):")
    print(wide.to_string(float_format=lambda v: f"{v:.4f}"))
    best = int(wide["gap"].idxmin())
    print(f"seed with the closest train and validation AUC: {best}")

    balanced = StratifiedSampler(target_rate=0.4, random_state=best).balance(train, ctx.target, "undersample")
    print(f"\ntraining part under-sampled to a 40 % bad rate: {len(balanced)} rows, "
          f"bad rate {balanced[ctx.target].mean():.3f}")
