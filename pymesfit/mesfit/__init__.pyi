import os
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

PARAMETER_NAMES: Tuple[str, ...]
START_VALUES: Dict[str, float]
MAX_ITERATIONS: int

class FitError(RuntimeError):
    result: Result
    status: str
    code: Optional[str]
    reason: str
    measurement: int
    message: str
    def __init__(self, result: Result) -> None: ...

class TableWarning(UserWarning):
    file: str
    line: int
    text: str
    def __init__(self, file: str, line: int, text: str) -> None: ...

class Parameter:
    name: str
    number: int
    start: float
    value: float
    fitted: bool
    standard_error: Optional[float]
    standard_error_absolute: Optional[float]
    confidence_95: Optional[Tuple[float, float]]
    bounds: Optional[Tuple[Optional[float], Optional[float]]]
    at_bound: Optional[str]
    profile: Optional[Dict[str, Any]]
    def to_dict(self) -> Dict[str, Any]: ...

class Result:
    status: str
    status_code: int
    reason: str
    code: Optional[str]
    message: str
    measurement: int
    iterations: Optional[int]
    parameters: Dict[str, Parameter]
    fit: Dict[str, Any]
    measurements: List[Dict[str, Any]]
    covariance: npt.NDArray[np.float64]
    correlation: npt.NDArray[np.float64]
    jacobian: npt.NDArray[np.float64]
    @property
    def converged(self) -> bool: ...
    def to_dict(self) -> Dict[str, Any]: ...
    def to_json(self, **kwargs: Any) -> str: ...

def fit(
    elements: Any,
    measurements: Any,
    *,
    fit: Union[None, int, str, Iterable[Union[int, str]]] = ...,
    values: Optional[Mapping[Union[str, int], float]] = ...,
    weights: bool = ...,
    max_iterations: int = ...,
    bounds: Optional[Mapping[Union[str, int], Tuple[Optional[float], Optional[float]]]] = ...,
    profile: bool = ...,
    absolute_sigma: bool = ...,
) -> Result: ...

def read_tables(folder: Union[str, os.PathLike[str]] = ...) -> Tuple[npt.NDArray[np.float64], np.ndarray]: ...
