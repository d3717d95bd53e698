"""The package's modules import each other without a circle, counting the
imports made inside functions too: a circle works only as long as the
functions run late enough."""
import ast
from pathlib import Path

PACKAGE_DIR = Path(__file__).resolve().parents[1]
PACKAGE = PACKAGE_DIR.name


def module_name(path: Path) -> str:
    parts = path.relative_to(PACKAGE_DIR.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def imported_modules(path: Path, known: set) -> set:
    """The package's modules that the file imports (for a name taken from a
    module: that module, or the submodule of that name)."""
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found |= {alias.name for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
            found.add(node.module)
            found |= {f"{node.module}.{alias.name}" for alias in node.names}
    return {name for name in found if name in known}


def package_graph() -> dict:
    files = {module_name(p): p for p in PACKAGE_DIR.rglob("*.py")
             if "tests" not in p.relative_to(PACKAGE_DIR).parts
             and "bench" not in p.relative_to(PACKAGE_DIR).parts}
    known = set(files)
    return {name: imported_modules(path, known) - {name} for name, path in files.items()}


def find_circle(graph: dict):
    """One circle of the graph as a list of modules, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return stack[stack.index(target):] + [target]
            if target not in state:
                circle = visit(target)
                if circle:
                    return circle
        state[node] = "done"
        stack.pop()
        return None

    for node in sorted(graph):
        if node not in state:
            circle = visit(node)
            if circle:
                return circle
    return None


def test_the_package_has_no_import_circle():
    graph = package_graph()
    assert f"{PACKAGE}.glue" in graph and f"{PACKAGE}.enqueue" in graph
    assert find_circle(graph) is None


def test_a_circle_is_found():
    assert find_circle({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": set()}) == ["a", "b", "c", "a"]
    assert find_circle({"a": {"b"}, "b": set()}) is None
