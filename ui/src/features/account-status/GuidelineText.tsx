import { useTranslation } from "react-i18next";
import type { Guideline } from "./rules";

// One community guideline, as the ban and warning explanations cite it.
export function GuidelineText({ guideline }: { guideline: Guideline }) {
  const { t } = useTranslation();
  return (
    <section className="status-block" aria-label={t(`community_guidelines.${guideline}.title`)}>
      <h2>{t(`community_guidelines.${guideline}.title`)}</h2>
      <p>{t(`community_guidelines.${guideline}.text`)}</p>
    </section>
  );
}
