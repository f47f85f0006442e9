"""The WOE workflow: fit WOE bins with Grade_Conductor, save and reload the
mapping table, transform new data, compare groups on the stored bins, draw
the bivariate charts and lay them out in an Excel report."""
import logging

from Sheetwright.Sheetwright import Sheetwright
from Velmora.WOE.Grade_Conductor import Grade_Conductor, get_group_woe_table, get_overall_woe_table
from Velmora.WOE.Grade_Dossier import GradeDossier

VARS = ["Seniority", "Income", "Assets", "Amount"]


def run(ctx):
    data = ctx.data
    train = data.sample(frac=0.7, random_state=7)
    test = data.drop(train.index)
    chart_dir = ctx.out_dir / "grade_conductor"
    gc = Grade_Conductor(train, VARS, dep=ctx.target, graph_save_dir=str(chart_dir), remove_exist_dir=True)
    gc.fit(nbins=6, chi2_config=(50, 0.95))
    path = ctx.out_dir / "grade_conductor_mapping.csv"
    gc.save_mapping_table(str(path))

    loaded = Grade_Conductor(test, [], dep=ctx.target)
    loaded.load_mapping_table(str(path))
    same = loaded.transform(train).equals(gc.transform(train))
    print(f"mapping table {path.name}: {len(gc.get_mapping_table())} bins; reloaded transform identical: {same}")

    overall = get_overall_woe_table(gc, test)
    print("\ntest split on the training bins (IV by variable):")
    print(overall.groupby("VAR", sort=False)["IV"].sum().to_string(float_format=lambda v: f"{v:.4f}"))
    by_home = get_group_woe_table(gc, test, "Home")["summary"]
    print("\nby Home (Seniority):")
    print(by_home[by_home["VAR"] == "Seniority"].to_string(index=False, float_format=lambda v: f"{v:.3f}"))

    woe_test = loaded.transform(test)
    (chart_dir / "Marital").mkdir(parents=True)
    root = logging.getLogger()
    level = root.level
    root.setLevel(logging.ERROR)   # the chart step's per-variable notes
    try:
        gc.plot_bivar_graph(woe_test, "Marital", "Marital")
    finally:
        root.setLevel(level)
    report = ctx.out_dir / "bivariate_report.xlsx"
    em = Sheetwright(str(report), verbose=False)
    dossier = GradeDossier(em, woe_test, VARS, default_var_dict={"Income": "monthly income"})
    dossier.add_group("Marital", str(chart_dir / "Marital"))
    dossier.close()
    print(f"\ncharts: {len(list((chart_dir / 'Marital').glob('*.png')))} files; report: {report.name}")
