"""What the model-file tests share."""
import numpy as np

# The stored predictions were made on the writer's machine.  BLAS and numpy's
# vectorised exp and log pick their kernels by CPU, so the same model predicts
# here within a few float64 ULP of them, and within a few float32 ULP where it
# computes in float32 (a GradientBoostingClassifier gives its init estimator
# the rows as float32).  A model loaded wrong moves its predictions far more.
OTHER_CPU = 16 * np.finfo(np.float64).eps
OTHER_CPU_FLOAT32 = 16 * np.finfo(np.float32).eps


def assert_as_written(got, want, bound=0.0, float32=False, err_msg=""):
    """The predictions another machine stored, within `bound` and its CPU's rounding."""
    np.testing.assert_allclose(got, want, rtol=0, atol=bound + (OTHER_CPU_FLOAT32 if float32 else OTHER_CPU),
                               err_msg=err_msg)
